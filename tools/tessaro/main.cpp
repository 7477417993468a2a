// tessaro: the program. Until the operator window comes it runs headless and knows one
// mode, the remote-control server: tessaro /Server Port=<n> [Demo=<0|1>] [CharCode=<0|1|2>]
#include <IceUtil/CtrlCHandler.h>

#include <cstdio>
#include <string>

#include "RmtServer/ServerMode.h"
#include "foundation/LogMsg.h"
#include "integration/mes/FtpReader.h"

int main(int argc, char** argv) {
    std::string cmdLine;
    for (int i = 1; i < argc; ++i) {
        if (i > 1) cmdLine += ' ';
        cmdLine += argv[i];
    }
    if (cmdLine.find("/Server") == std::string::npos) {
        fprintf(stderr, "usage: tessaro /Server Port=<port> [Demo=<0|1>] [CharCode=<0|1|2>]\n"
                        "(only the server mode runs without the operator window)\n");
        return 2;
    }
    // Before any thread starts: the handler takes SIGINT and SIGTERM for every thread.
    IceUtil::CtrlCHandler ctrlC;
    ServerModeParam param;
    CString why;
    if (!ParseServerCmdLine(param, cmdLine.c_str(), &why)) {
        DebugTrace("Parser Cmdline para error!\n");
        fprintf(stderr, "tessaro: %s\n", why.GetString());
        return 1;
    }
    ctrlC.setCallback([](int) { PostServerQuit(); });
    InstallMesFtpReader();  // project loads from "ftp://..." paths
    int result = RunServerMode(param);
    return result == 0 ? 0 : 1;
}
