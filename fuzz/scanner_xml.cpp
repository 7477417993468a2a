// The barcode scanner's XML: scan events and the scanner list.
#include <string>

#include "integration/mes/Scanner.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string xml(reinterpret_cast<const char*>(data), size);
    CString type, label, raw;
    ScanXmlReader::ReadScanData(CString(xml), type, label, raw);
    ScanXmlReader::ReadScanners(xml, int16_t(size ? data[0] % 10 : 1));
    ScanXmlReader::DecodeDataLabel(xml.c_str(), xml.size());
    return 0;
}
