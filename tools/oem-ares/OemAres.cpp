// oem-ares: packs the pictures of one edition into its resource archive.
//   oem-ares [--gbk] OUT.ares LIST ARTFOLDER
// LIST holds one entry a line: the entry name (UTF-8), a tab, the PNG file in ARTFOLDER;
// lines starting with '#' are comments. Entry names are stored as UTF-8 (flagged as such)
// or, with --gbk, in GBK as an archive made on a Chinese Windows would hold them. An entry
// named *.ico gets the PNG wrapped in an icon file. Fixed times keep the output the same
// from build to build.
#include <iconv.h>
#include <zip.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

namespace {

bool ReadAll(const std::string& path, std::string& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::stringstream ss;
    ss << in.rdbuf();
    out = ss.str();
    return true;
}

bool ToGbk(const std::string& utf8, std::string& out) {
    iconv_t cd = iconv_open("GBK", "UTF-8");
    if (cd == (iconv_t)-1) return false;
    std::string in = utf8;
    out.assign(in.size() * 2 + 4, '\0');
    char* src = in.data();
    char* dst = out.data();
    size_t srcLeft = in.size(), dstLeft = out.size();
    const bool ok = iconv(cd, &src, &srcLeft, &dst, &dstLeft) != size_t(-1);
    iconv_close(cd);
    out.resize(out.size() - dstLeft);
    return ok;
}

void Put16(std::string& s, unsigned v) { s += char(v & 0xFF); s += char(v >> 8 & 0xFF); }
void Put32(std::string& s, uint32_t v) { Put16(s, v & 0xFFFF); Put16(s, v >> 16); }

// An icon file holding one PNG picture.
std::string IconOf(const std::string& pngData) {
    uint32_t w = 0, h = 0;
    if (pngData.size() >= 24) {
        const auto* p = reinterpret_cast<const uint8_t*>(pngData.data());
        w = uint32_t(p[16]) << 24 | p[17] << 16 | p[18] << 8 | p[19];
        h = uint32_t(p[20]) << 24 | p[21] << 16 | p[22] << 8 | p[23];
    }
    std::string ico;
    Put16(ico, 0);
    Put16(ico, 1);  // icon
    Put16(ico, 1);  // one picture
    ico += char(w >= 256 ? 0 : w);
    ico += char(h >= 256 ? 0 : h);
    ico += '\0';  // no palette
    ico += '\0';
    Put16(ico, 1);   // planes
    Put16(ico, 32);  // bits per pixel
    Put32(ico, uint32_t(pngData.size()));
    Put32(ico, 6 + 16);
    return ico + pngData;
}

}  // namespace

int main(int argc, char** argv) {
    int arg = 1;
    bool gbk = false;
    if (arg < argc && !std::strcmp(argv[arg], "--gbk")) {
        gbk = true;
        ++arg;
    }
    if (argc - arg != 3) {
        std::cerr << "usage: oem-ares [--gbk] OUT.ares LIST ARTFOLDER\n";
        return 2;
    }
    const std::string out = argv[arg], list = argv[arg + 1], art = argv[arg + 2];
    std::ifstream lines(list);
    if (!lines) {
        std::cerr << "oem-ares: cannot read " << list << "\n";
        return 1;
    }
    const std::string tmp = out + ".tmp";
    zipFile zf = zipOpen64(tmp.c_str(), APPEND_STATUS_CREATE);
    if (!zf) {
        std::cerr << "oem-ares: cannot create " << tmp << "\n";
        return 1;
    }
    bool ok = true;
    std::string line;
    while (ok && std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        const size_t tab = line.find('\t');
        if (tab == std::string::npos) {
            std::cerr << "oem-ares: no tab in line: " << line << "\n";
            ok = false;
            break;
        }
        std::string name = line.substr(0, tab), data;
        if (!ReadAll(art + "/" + line.substr(tab + 1), data)) {
            std::cerr << "oem-ares: cannot read " << art << "/" << line.substr(tab + 1) << "\n";
            ok = false;
            break;
        }
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".ico") == 0) data = IconOf(data);
        if (gbk && !ToGbk(name, name)) {
            std::cerr << "oem-ares: no GBK form of " << line.substr(0, tab) << "\n";
            ok = false;
            break;
        }
        zip_fileinfo info{};
        info.dosDate = 0x5C210000;  // 2026-01-01 00:00:00
        info.external_fa = 0x81A40000;  // -rw-r--r--
        ok = zipOpenNewFileInZip4_64(zf, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                                     Z_DEFLATED, 9, 0, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY, nullptr,
                                     0, 0, gbk ? 0u : (1u << 11), 0) == ZIP_OK &&
             zipWriteInFileInZip(zf, data.data(), unsigned(data.size())) == ZIP_OK &&
             zipCloseFileInZip(zf) == ZIP_OK;
    }
    ok = zipClose(zf, nullptr) == ZIP_OK && ok;
    if (!ok || std::rename(tmp.c_str(), out.c_str()) != 0) {
        std::remove(tmp.c_str());
        std::cerr << "oem-ares: writing " << out << " failed\n";
        return 1;
    }
    return 0;
}
