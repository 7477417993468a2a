// The model table: which device types (model names) the system drives, their families,
// socket counts and chip databases, and which types may work together.
#pragma once
#include <cstddef>

#include "platform/CString.h"

struct ModelVendor {
    char Model[32];
    char Vendor[32];
};
static_assert(sizeof(ModelVendor) == 64);

// Rows in table order: eight-socket, eMMC, single-socket, bottom-board.
extern const ModelVendor ModelVendorTable[];
extern const size_t ModelVendorTableSize;

// The maker's vendor name.
constexpr const char* kMakerName = "Norvane";

// Model families.
enum : int { MODEL_FAMILY_NONE = 0, MODEL_FAMILY_SINGLE = 1, MODEL_FAMILY_GANG8 = 2, MODEL_FAMILY_BTMBOARD = 3 };

// Membership of a group: the type equals one of its model names (case-sensitive). The only
// single-socket model has an empty name, so only an empty type is single-socket.
bool IsGang8Model(const char* type);
bool IsEMMCModel(const char* type);
bool IsSingleSktModel(const char* type);
bool IsBtmBoardModel(const char* type);

int GetModelFamily(const char* type);
// Chip database file of the type's family; empty for an unknown type.
CString GetDBName(const char* type);
// Sockets of the type: 1 single-socket; 8 eight-socket, eMMC and bottom-board; 0 unknown.
unsigned GetModelAdapterNum(const char* type);

// 1 when the two device types may work together (a project and a site, or two sites),
// else 0. matchDevType and oemCompatible are the settings [Project] MatchDevTypeEn and
// [OEM] OEMCompatible.
int IsDevTypeCompatible(const char* candidate, const char* reference, int matchDevType,
                        int oemCompatible);

// Known bottom boards; the second one carries an eMMC socket.
constexpr const char* kBtmBoardQB01 = "BtmBoard-QB01";
constexpr const char* kBtmBoardQB02 = "BtmBoard-QB02";

class COEMBase;
// A list that accepts texts, such as a device-type combo box.
class IStringSink {
public:
    virtual ~IStringSink() = default;
    virtual int AddString(const char* text) = 0;
};
// Adds every model name whose vendor is the OEM object's name (the maker's name without an
// OEM object), in the order single-socket, bottom-board, eight-socket, eMMC.
void FillDevTypeCombo(const COEMBase* oem, IStringSink& combo);
