// tessaro-demo-client: the remote-control demo client. Its settings (DemoCfg.ini) and
// custom-tag definitions (NVSvcCostomTag.json) are in its program folder.
#include <QApplication>

#include "demo/ui/NVSvcDemoDlg.h"
#include "foundation/CrashDump.h"
#include "shell/QtLeakSuppressions.h"

int main(int argc, char** argv) {
    // A crash leaves CreateMiniDump.dmp in the program folder.
    InstallUnhandledExceptionHandler();
    QApplication app(argc, argv);
    democlient::CNVSvcDemoDlg dlg;
    dlg.show();
    return app.exec();
}
