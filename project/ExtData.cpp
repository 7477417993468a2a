/*
 * Looks up what a driver's XML extension file says about one algorithm number: where part of a
 * data file is relocated in the buffer, and whether unique ids are supported. Both lookups load
 * the file afresh and match the number against hexadecimal range lists. They search the document's
 * top level, so the entries must not sit under a common root element.
 */
#include "project/ExtData.h"

#include <cstring>
#include <tinyxml2.h>

#include "platform/Files.h"
#include "project/RangeList.h"

namespace {

// Loads the file; false when it is missing or not well-formed. A file that exists but
// does not parse is a broken installation, so it is said in the log.
bool LoadExtData(tinyxml2::XMLDocument& doc, const std::string& path, CLogMsg* logger) {
    // A missing file is silent, since a driver need not have extension data.
    if (!fsx::IsFile(path)) return false;
    if (doc.LoadFile(path.c_str()) == tinyxml2::XML_SUCCESS) return true;
    if (logger)
        logger->Log(LOG_ERROR, "Extension Data File Invalid: %s (%s, line %d)", path.c_str(), doc.ErrorName(),
                    doc.ErrorLineNum());
    return false;
}

// Reads attribute name as a hexadecimal number; a missing or empty attribute is 0.
bool HexAttribute(const tinyxml2::XMLElement* e, const char* name, uint64_t& out, const char** text) {
    // The text handed back belongs to the XML document and is valid as long as that document
    // lives.
    const char* v = e->Attribute(name);
    *text = v ? v : "";
    return ParseRangeNumber(*text, strlen(*text), true, out);
}

}  // namespace

// The setting changes once an entry matches, and a bad number can leave it half filled: with an
// invalid Length the two addresses are already stored. Use its values just after EXTDATA_FOUND.
int ParseBufferXml(ChipInfoExtSetting& setting, const char* path, uint32_t algo) {
    CLogMsg* log = setting.logger;
    std::string file(path ? path : "");
    if (log) log->Log(LOG_NORMAL, "Parsing Buffer XML: %s", file.c_str());
    tinyxml2::XMLDocument doc;
    if (!LoadExtData(doc, file, log)) return EXTDATA_NONE;

    for (const tinyxml2::XMLElement* e = doc.FirstChildElement("ChipInfoExt"); e;
         e = e->NextSiblingElement("ChipInfoExt")) {
        RangeList algos;
        const char* list = e->Attribute("Algo");
        // An invalid list ends the search even if a later entry would match.
        if (!ParseRangeList(list ? list : "", true, algos)) {
            if (log) log->Log(LOG_ERROR, "Parse XML failed: %s", "Algo invalid");
            return EXTDATA_INVALID;
        }
        if (!RangeListContains(algos, algo)) continue;

        // Cleared before looking for Relocation, so an entry without one does not keep values from
        // an earlier call.
        setting.desiredParser.Empty();
        setting.fileAddr = setting.bufferAddr = setting.length = 0;
        const tinyxml2::XMLElement* reloc = e->FirstChildElement("Relocation");
        if (!reloc) {
            setting.relocationPresent = 0;
            return EXTDATA_FOUND;
        }
        setting.relocationPresent = 1;
        const char* type = reloc->Attribute("FileType");
        setting.desiredParser = type ? type : "";
        struct Field {
            const char* name;
            uint64_t* target;
            const char* error;
        } const fields[] = {
            {"FileAddr", &setting.fileAddr, "ParserXML Fail: Get Relocation FileAddr Error Attribute=%s"},
            {"BufferAddr", &setting.bufferAddr, "ParserXML Fail: Get Relocation BufferAddr Error Attribute=%s"},
            {"Length", &setting.length, "ParserXML Fail: Get Relocation Length Error Attribute=%s"},
        };
        // Values are hexadecimal without a prefix: "100" is stored as 256.
        for (const auto& f : fields) {
            const char* text = "";
            if (!HexAttribute(reloc, f.name, *f.target, &text)) {
                if (log) log->Log(LOG_ERROR, f.error, text);
                return EXTDATA_INVALID;
            }
        }
        return EXTDATA_FOUND;
    }
    return EXTDATA_NONE;
}

// Folders in the driver name are dropped: "x/nor25.ko" with folder "/opt/k" gives
// "/opt/k/bin/nor25.extdata".
std::string ExtDataPathFor(const char* kestroFolder, const char* driverFile) {
    std::string name = fsx::BaseName(driverFile ? driverFile : "");
    // These names denote no file, and the empty result tells the caller to stop.
    if (name.empty() || name == "." || name == "..") return {};
    std::string ext = fsx::Extension(name);
    if (!ext.empty()) name.resize(name.size() - ext.size());
    return fsx::Join(fsx::Join(kestroFolder ? kestroFolder : "", "bin"), name + ".extdata");
}

bool IsUIDSupportedByExtData(const char* kestroFolder, const char* driverFile, uint32_t algo,
                             CLogMsg* logger) {
    std::string path = ExtDataPathFor(kestroFolder, driverFile);
    if (path.empty()) return false;
    tinyxml2::XMLDocument doc;
    if (!LoadExtData(doc, path, logger)) return false;
    const tinyxml2::XMLElement* features = doc.FirstChildElement("DrvFeatures");
    if (!features) return false;
    const tinyxml2::XMLElement* uid = features->FirstChildElement("UIDSupport");
    if (!uid) return false;
    const char* list = uid->Attribute("Algo");
    // An absent or empty list means no support here, without asking the range parser.
    if (!list || !*list) return false;
    RangeList algos;
    if (!ParseRangeList(list, true, algos)) return false;
    // The list is hexadecimal, so "10-1F,40" contains algo 18 (0x12) but not 10 (0xA).
    return RangeListContains(algos, algo) != 0;
}
