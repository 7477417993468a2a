/*
 * Sorts device type names into families by searching one fixed table whose rows lie in contiguous
 * groups. The group tests run the same range search over different bounds, and family, chip
 * database and socket count are derived from those tests, not stored in the rows. A name in no
 * group gives the none family, an empty database name and zero sockets. Compatibility of two types
 * is decided without the table, by comparing names after rewriting some of them.
 */
#include "devices/sites/ModelTable.h"

#include <cstring>
#include <iterator>

#include "devices/sites/OEM.h"

namespace {
// Group boundaries in ModelVendorTable.
constexpr size_t kGang8Begin = 0, kGang8End = 3;
constexpr size_t kEMMCBegin = 3, kEMMCEnd = 4;
constexpr size_t kSingleBegin = 4, kSingleEnd = 5;
constexpr size_t kBtmBegin = 5, kBtmEnd = 11;
}  // namespace

const ModelVendor ModelVendorTable[] = {
    {"KX200", "Norvane"},  {"KX300", "Norvane"}, {"KX200F", "Norvane"},  // eight-socket
    {"KX200C", "Norvane"},                                               // eMMC
    {"", ""},                                                            // single-socket
    {"KX100", "Norvane"},  {"KX050", "Norvane"}, {"KX100F", "Norvane"},  // bottom-board
    {"QV-200", "Quorvel"}, {"KZ10", "Norvane"},  {"KW800", "Norvane"},
};
const size_t ModelVendorTableSize = std::size(ModelVendorTable);
// Adding or removing a row without moving the boundaries above stops the build here; a row put
// into the wrong group still compiles.
static_assert(std::size(ModelVendorTable) == kBtmEnd);

// A null type is searched as an empty text, so it matches the blank row and counts as
// single-socket.
static bool InGroup(const char* type, size_t begin, size_t end) {
    const char* t = type ? type : "";
    for (size_t i = begin; i < end; ++i)
        if (std::strcmp(t, ModelVendorTable[i].Model) == 0) return true;
    return false;
}

bool IsGang8Model(const char* type) { return InGroup(type, kGang8Begin, kGang8End); }
bool IsEMMCModel(const char* type) { return InGroup(type, kEMMCBegin, kEMMCEnd); }
bool IsSingleSktModel(const char* type) { return InGroup(type, kSingleBegin, kSingleEnd); }
bool IsBtmBoardModel(const char* type) { return InGroup(type, kBtmBegin, kBtmEnd); }

int GetModelFamily(const char* type) {
    if (IsGang8Model(type) || IsEMMCModel(type)) return MODEL_FAMILY_GANG8;
    if (IsSingleSktModel(type)) return MODEL_FAMILY_SINGLE;
    if (IsBtmBoardModel(type)) return MODEL_FAMILY_BTMBOARD;
    return MODEL_FAMILY_NONE;
}

CString GetDBName(const char* type) {
    if (IsGang8Model(type) || IsEMMCModel(type)) return "chipdata_KX200.dbs";
    if (IsSingleSktModel(type)) return "chipdata_KX100.dbs";
    if (IsBtmBoardModel(type)) return "DBK05.dbs";
    return CString();
}

unsigned GetModelAdapterNum(const char* type) {
    if (IsSingleSktModel(type)) return 1;
    if (IsGang8Model(type) || IsEMMCModel(type) || IsBtmBoardModel(type)) return 8;
    return 0;
}

static bool Is(const CString& a, const char* b) { return a == b; }

int IsDevTypeCompatible(const char* candidate, const char* reference, int matchDevType,
                        int oemCompatible) {
    if (matchDevType == 0) return 1;
    CString c(candidate), r(reference);
    // Tested on the names as given, because the rewriting below turns KX100 into KX050 and this
    // pair could no longer match. KW800 therefore pairs with KX100 but not with KX050.
    if ((Is(c, "KX100") && Is(r, "KW800")) || (Is(c, "KW800") && Is(r, "KX100"))) return 1;
    for (CString* s : {&c, &r}) {
        s->Replace("KX100", "KX050");
        s->Replace("KZ10", "KX050");
    }
    // KX100 and KZ10 both read KX050 by now and match, while KX100F has become KX050F and does not
    // match KX100.
    if (c.CompareNoCase(r) == 0) return 1;
    if (oemCompatible == 1 &&
        ((Is(c, "QV-200") && Is(r, "KX050")) || (Is(c, "KX050") && Is(r, "QV-200"))))
        return 1;
    return 0;
}

void FillDevTypeCombo(const COEMBase* oem, IStringSink& combo) {
    const CString vendor = oem ? oem->GetName() : CString(kMakerName);
    const std::pair<size_t, size_t> order[] = {
        {kSingleBegin, kSingleEnd}, {kBtmBegin, kBtmEnd}, {kGang8Begin, kGang8End}, {kEMMCBegin, kEMMCEnd}};
    for (auto [b, e] : order)
        for (size_t i = b; i < e; ++i)
            if (vendor == ModelVendorTable[i].Vendor) combo.AddString(ModelVendorTable[i].Model);
}
