// The operation window as the operator program opens it: the job flow's window (jobs/ui)
// with the program's site view as its panel grid, the GUI thread's dispatcher and the
// loaded project, run modally over the main window.
#pragma once
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>

class COperationWnd;
class CReporter;
class IDispatcher;
class IDownloadProject;
class ISiteGrid;

// The site view (panel grid with logo fillers) as the operation window's grid.
std::unique_ptr<ISiteGrid> MakeSiteViewGrid(QWidget* parent);

// The operation window of a job code as the program shows it (its MES button wired to the
// MES road); it becomes the current one. Not opened yet.
std::unique_ptr<COperationWnd> MakeOperationWindow(uint32_t code, IDispatcher& gui, QWidget* parent,
                                                   const IDownloadProject* download,
                                                   std::function<void()> siteManager = nullptr,
                                                   CReporter* report = nullptr);

// Opens the operation window of a job code over parent, modal, until the operator exits it.
// download: the loaded project as the device layer downloads it; siteManager: the site
// manager's modal run (none: the window has no Site Manager); report: the run's production
// report (the run services' one; null: the program's own).
void RunOperationWindow(uint32_t code, QWidget* parent, const IDownloadProject* download,
                        std::function<void()> siteManager = nullptr, CReporter* report = nullptr);

// The operation window RunOperationWindow shows right now (null when none).
COperationWnd* CurrentOperationWindow();
