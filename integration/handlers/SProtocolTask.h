// The task some handler machine types of the S link need before they run: the values the
// task dialog edits, the task text sent to the AutoApp, the handler task files (".htask",
// styled JSON) and the two dialog settings kept in TessaroCfg.ini.
#pragma once
#include <string>

#include "foundation/LogMsg.h"
#include "platform/CString.h"

struct HandlerTask {
    // Command2: data files by title and a start position.
    int PassLot = 0;
    CString AdapterData;
    CString TrayData;
    CString TapeData;
    int XPos = 0;
    int YPos = 0;
    int TapeIn = 0;
    // Command3: a task file of the AutoApp and start positions.
    int PassLotCmd3 = 0;
    CString TaskFileExt = "tsk";
    int Command = 3;   // 2 or 3 (anything but 2 sends Command3)
    int SupplySet = 0;
    int OKSet = 0;
    int NGSet = 0;
    int SupplyX = 0;
    int SupplyY = 0;
    int OKX = 0;
    int OKY = 0;
    int NGX = 0;
    int NGY = 0;
    int ReelStartPos = 0;
    CString TskPath;

    // "2,lot,adapter,tray,tape,tapeIn,x,y" or "3,lot,path,..." ending with seven commas.
    CString GetTaskString() const;
    // The styled JSON text of a task file.
    std::string ToJson() const;
    // Reads a task file's JSON: the selected command ("CommandSelect", else 2) and that
    // command's members (missing ones as 0 or empty); the other group keeps its values.
    // A command that is neither 2 nor 3 selects nothing and becomes 1. False when the
    // text is not a JSON object.
    bool FromJson(const std::string& text);
    // The OK summary for the device manager's log.
    void LogSummary(CLogMsg& log) const;
    // [SProtocal] AutoTaskFileExt (default "tsk") and, when it is not empty,
    // AutoTaskLoadCmd (default 3) from TessaroCfg.ini; and their write-back.
    void LoadTaskCfg();
    bool SaveTaskCfg() const;
};

// Writes the task file; a name without an extension gets ".htask". The path written, or
// empty when the file cannot be created ("Save File Fail" for the caller to show).
std::string SaveHandlerTaskFile(const HandlerTask& task, const std::string& path);
// False when the file cannot be read or parsed ("Load Task Setting Fail").
bool LoadHandlerTaskFile(const std::string& path, HandlerTask& task);
// The picker filter of the task path for an extension.
CString TaskFileFilter(const CString& ext);
// A picked data file as the task names it: its name without folder or extension.
CString DataFileTitle(const std::string& path);
