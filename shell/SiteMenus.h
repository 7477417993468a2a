// The main menu's site and production windows: site manager, firmware update, SD-card
// test, reporter, adapter information and adapter counter, each run modally.
#pragma once
#include <cstdint>

class QWidget;

// Runs the window of a menu command id; false for an id that has none here.
bool RunSiteWindow(uint32_t id, QWidget* parent);
