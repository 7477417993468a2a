#include "integration/mes/Scanner.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <tinyxml2.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>

const char* CScannerApp::kEventList = "1,2,4,8,16,32";

std::string CScannerApp::EventArgs() {
    return std::string("<inArgs><cmdArgs><arg-int>") + "6" + "</arg-int><arg-int>" + kEventList +
           "</arg-int></cmdArgs></inArgs>";
}

CScannerApp::CScannerApp() : m_service(std::make_unique<CKeyboardWedgeScanner>()) {}

CScannerApp::~CScannerApp() {
    if (m_service) {
        if (m_open) {
            std::string out;
            m_service->ExecCommand(SCANNER_UNREGISTER_EVENTS, EventArgs(), out);
            m_service->Close();
        }
        m_service->SetOwner(nullptr);
    }
    m_scanners.clear();
}

bool CScannerApp::CreateCommands(CAppDlgBase* owner) {
    m_commands = false;
    if (!m_service) return false;
    m_service->SetOwner(owner);
    m_commands = true;
    return true;
}

int CScannerApp::Open() {
    if (!m_commands || !m_service) return -1;
    std::string out;
    if (m_open) {
        m_service->ExecCommand(SCANNER_UNREGISTER_EVENTS, EventArgs(), out);
        m_service->Close();
        m_open = false;
    }
    std::vector<int16_t> types(8, 0);
    types[0] = TypeFilter;
    types.resize(1);  // one type used
    if (m_service->Open(types) == 1) return -1;
    m_service->ExecCommand(SCANNER_REGISTER_EVENTS, EventArgs(), out);
    std::string xml;
    if (m_service->GetScanners(xml) != 0) return 0;
    for (auto& [id, s] : ScanXmlReader::ReadScanners(xml, TypeFilter)) m_scanners[id] = s;
    m_open = true;
    return int(m_scanners.size());
}

// --- XML ----------------------------------------------------------------------------------

CString ScanXmlReader::DecodeDataLabel(const char* text, size_t length) {
    std::string out;
    if (!text) return CString();
    auto hex = [](char c) { return std::isxdigit(uint8_t(c)) != 0; };
    for (size_t i = 0; i + 4 <= length; ++i) {
        if (text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X') && hex(text[i + 2]) && hex(text[i + 3])) {
            out += char(std::strtol(std::string(text + i + 2, 2).c_str(), nullptr, 16));
            i += 3;
        }
    }
    return CString(out);
}

namespace {
const tinyxml2::XMLElement* FindElement(const tinyxml2::XMLElement* e, const char* name) {
    for (; e; e = e->NextSiblingElement()) {
        if (std::strcmp(e->Name(), name) == 0) return e;
        if (const tinyxml2::XMLElement* f = FindElement(e->FirstChildElement(), name)) return f;
    }
    return nullptr;
}
CString TextOf(const tinyxml2::XMLElement* root, const char* name) {
    const tinyxml2::XMLElement* e = FindElement(root, name);
    return e && e->GetText() ? CString(e->GetText()) : CString();
}
}  // namespace

bool ScanXmlReader::ReadScanData(const CString& xml, CString& dataType, CString& label, CString& rawData) {
    tinyxml2::XMLDocument doc(true, tinyxml2::COLLAPSE_WHITESPACE);
    doc.Parse(xml.GetString(), size_t(xml.GetLength()));
    if (doc.Error() || !doc.RootElement()) return false;
    const tinyxml2::XMLElement* labelElement = FindElement(doc.RootElement(), "datalabel");
    if (!labelElement) return false;
    dataType = TextOf(doc.RootElement(), "datatype");
    rawData = TextOf(doc.RootElement(), "rawdata");
    const char* t = labelElement->GetText() ? labelElement->GetText() : "";
    label = DecodeDataLabel(t, std::strlen(t));
    return true;
}

bool ScanXmlReader::MapScannerType(const CString& type, int16_t filter, CString& name, int& code) {
    if (type.IsEmpty()) return false;
    struct Kind {
        const char* prefix;
        int16_t filter;
        const char* name;
        int code;
    };
    static const Kind kinds[] = {{"USBIBMHID", 6, "IBM HANDHELD", 0},
                                 {"USBIBMTT", 9, "IBM TABLETOP", 5},
                                 {"USBHIDKB", 8, "HID KEYBOARD", 1},
                                 {"SNAPI", 2, "SNAPI", 2},
                                 {"SSI", 3, "SSI", 6}};
    for (const Kind& k : kinds) {
        if (type.str().compare(0, std::strlen(k.prefix), k.prefix) != 0) continue;
        if (filter != 1 && filter != k.filter) return false;
        name = k.name;
        code = k.code;
        return true;
    }
    name = type;
    code = -1;
    return true;
}

std::map<int, _SCANNER> ScanXmlReader::ReadScanners(const std::string& xml, int16_t typeFilter) {
    std::map<int, _SCANNER> out;
    tinyxml2::XMLDocument doc(true, tinyxml2::COLLAPSE_WHITESPACE);
    doc.Parse(xml.data(), xml.size());
    if (doc.Error() || !doc.RootElement()) return out;
    // Every "scanner" element, wherever it sits.
    std::vector<const tinyxml2::XMLElement*> found;
    std::vector<const tinyxml2::XMLElement*> stack{doc.RootElement()};
    while (!stack.empty()) {
        const tinyxml2::XMLElement* e = stack.back();
        stack.pop_back();
        if (std::strcmp(e->Name(), "scanner") == 0) {
            found.push_back(e);
            continue;
        }
        std::vector<const tinyxml2::XMLElement*> kids;
        for (const tinyxml2::XMLElement* c = e->FirstChildElement(); c; c = c->NextSiblingElement()) kids.push_back(c);
        stack.insert(stack.end(), kids.rbegin(), kids.rend());
    }
    for (const tinyxml2::XMLElement* e : found) {
        _SCANNER s;
        const char* type = e->Attribute("type");
        if (!MapScannerType(type ? type : "", typeFilter, s.TypeName, s.TypeCode)) continue;
        auto child = [&](const char* name) {
            const tinyxml2::XMLElement* c = e->FirstChildElement(name);
            return c && c->GetText() ? CString(c->GetText()).Trim() : CString();
        };
        s.ScannerId = std::atoi(child("scannerID"));
        s.SerialNumber = child("serialnumber");
        s.GUID = child("GUID");
        s.ModelNumber = child("modelnumber");
        s.Firmware = child("firmware");
        s.DateOfManufacture = child("DoM");
        out[s.ScannerId] = s;
    }
    return out;
}

std::string MakeScanDataXml(const std::string& bytes, int dataType) {
    std::string label;
    char buf[8];
    for (unsigned char c : bytes) {
        std::snprintf(buf, sizeof buf, "%s0x%02X", label.empty() ? "" : " ", c);
        label += buf;
    }
    std::string raw = label;
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><outArgs><scannerID>1</scannerID><arg-xml><scandata>"
           "<modelnumber>SERIAL</modelnumber><datatype>" +
           std::to_string(dataType) + "</datatype><datalabel>" + label + "</datalabel><rawdata>" + raw +
           "</rawdata></scandata></arg-xml></outArgs>";
}

// --- Services -------------------------------------------------------------------------------

int CKeyboardWedgeScanner::GetScanners(std::string& xml) {
    xml = "<scanners><scanner type=\"USBHIDKB\"><scannerID>1</scannerID><serialnumber></serialnumber>"
          "<GUID></GUID><modelnumber>KEYBOARD WEDGE</modelnumber></scanner></scanners>";
    return 0;
}

namespace {
speed_t Speed(int baud) {
    switch (baud) {
        case 1200: return B1200;
        case 2400: return B2400;
        case 4800: return B4800;
        case 19200: return B19200;
        case 38400: return B38400;
        case 57600: return B57600;
        case 115200: return B115200;
        default: return B9600;
    }
}
}  // namespace

int CSerialScanner::Open(const std::vector<int16_t>& types) {
    Close();
    if (!types.empty() && types[0] != 1 && types[0] != 3) return 1;  // the line speaks SSI
    m_fd = ::open(m_device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (m_fd < 0) return 1;
    termios t{};
    if (tcgetattr(m_fd, &t) == 0) {
        cfmakeraw(&t);
        cfsetispeed(&t, Speed(m_baud));
        cfsetospeed(&t, Speed(m_baud));
        t.c_cflag |= CLOCAL | CREAD;
        tcsetattr(m_fd, TCSANOW, &t);
    }
    m_stop = false;
    m_reader = std::thread([this] { Run(); });
    return 0;
}

int CSerialScanner::Close() {
    m_stop = true;
    if (m_reader.joinable()) m_reader.join();
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
    m_registered = false;
    return 0;
}

int CSerialScanner::GetScanners(std::string& xml) {
    if (m_fd < 0) return 1;
    xml = "<scanners><scanner type=\"SSI\"><scannerID>1</scannerID><serialnumber></serialnumber><GUID></GUID>"
          "<modelnumber>SERIAL " +
          m_device + "</modelnumber></scanner></scanners>";
    return 0;
}

int CSerialScanner::ExecCommand(int opcode, const std::string&, std::string& out) {
    out.clear();
    if (opcode == SCANNER_REGISTER_EVENTS) m_registered = true;
    else if (opcode == SCANNER_UNREGISTER_EVENTS) m_registered = false;
    else return 1;
    return 0;
}

void CSerialScanner::Run() {
    std::string line;
    bool overlong = false;   // the line so far passed kMaxScanLine: dropped whole at its end
    while (!m_stop) {
        pollfd p{m_fd, POLLIN, 0};
        const int r = poll(&p, 1, 100);  // wakes every 100 ms to see the stop flag
        if (r <= 0) continue;
        if (p.revents & (POLLERR | POLLNVAL)) break;
        char buf[256];
        const ssize_t n = ::read(m_fd, buf, sizeof buf);
        if (n <= 0) {
            if (p.revents & POLLHUP) std::this_thread::sleep_for(std::chrono::milliseconds(50));
            continue;
        }
        for (ssize_t i = 0; i < n; ++i) {
            if (buf[i] != '\r' && buf[i] != '\n') {
                if (line.size() < kMaxScanLine) line += buf[i];
                else overlong = true;
                continue;
            }
            if (overlong) {
                overlong = false;
                line.clear();
                continue;
            }
            if (line.empty()) continue;
            CAppDlgBase* owner = m_owner.load();
            if (owner && m_registered) owner->OnScannerData(1, CString(MakeScanDataXml(line)));
            line.clear();
        }
    }
}
