// The one QApplication of a widget test program (offscreen; the test main sets the
// platform), made on first use with a private runtime folder.
#pragma once
#include <QApplication>

QApplication& TestApp();
// Runs the event loop until pred holds or ms passed; pred's value.
bool PumpUntil(const std::function<bool()>& pred, int ms);
