// Linked into test programs that load Qt-built plug-ins: the reference below makes the
// program depend on Qt Widgets (and so on Gui and Core), which then stay loaded when a
// plug-in is unloaded, as they do in tessaro.
#include <QWidget>

extern "C" __attribute__((used)) const void* const tessaro_keep_qt_widgets = &QWidget::staticMetaObject;
