// Helpers of the serial-number tests: generators put into the program folder under any
// name, a provider that keeps its log lines and questions, and the test generator's
// configuration and record.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "perchip/sn/MultiChipSN.h"

namespace sntest {

// Copies a built generator into <program folder>/sngen/ as the library of `name`.
// from: a reference generator ("snstep") or a test variant ("testgen", "testgen_no_snquery").
void InstallGenerator(const std::string& from, const std::string& name);
// The file the provider binds for name.
std::string GeneratorPath(const std::string& name);

class Provider : public CMultiChipSN {
public:
    std::vector<std::string> lines;     // every log line, level prefix "E " / "W " / "N "
    std::vector<std::string> questions; // message boxes asked
    int answer = 7;                     // the operator's answer (IDNO)

    void LogV(int type, const char* format, va_list ap) override;
    int MessageBoxV(unsigned style, const char* format, va_list ap) override;
    bool Has(const std::string& line) const;       // a line equal to this text (any level)
    bool HasError(const std::string& line) const;  // an error line equal to this text
    int Count(const std::string& line) const;
    void Clear() {
        lines.clear();
        questions.clear();
    }
};

// Gives the provider a configuration block of this text (the test generator's key lines).
void SetConfig(CMultiChipSN& sn, const std::string& text);
// A fresh record file of the test generator under the program folder, and its lines.
std::string NewRecord(const std::string& name);
std::vector<std::string> ReadLines(const std::string& path);
// The bytes of a file ("" when missing).
std::string FileBytes(const std::string& path);
// An index's SNData as the test generator makes it (one group at 0x1000, 4 bytes).
std::string TestData(uint32_t index);

}  // namespace sntest
