// The "SNStep" configuration form (forms/libsnstep_form.so): a Qt form the generator puts
// into the program's host widget. The program owns the host; when it closes the host,
// the form goes with it and the generator keeps the values it last collected.
#include <QComboBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QSpinBox>
#include <QWidget>

#include "StepState.h"

using snstep::StepValues;

namespace {

// Shows the step generator's values as editable fields inside a host widget and turns the fields
// back into values. Filling and every edit end in the same check, which marks bad fields and
// refreshes a sample of the first number; collecting runs that check once more and reports the
// outcome. The host may delete the widget first, so the guarded widget pointer turns null by
// itself while the field pointers beside it do not. Entry points that use the form therefore test
// the widget before touching a field. Destroying comes last and frees the record itself.
struct StepForm {
    QPointer<QWidget> widget;
    QLineEdit* base = nullptr;
    QLineEdit* step = nullptr;
    QLineEdit* address = nullptr;
    QSpinBox* length = nullptr;
    QComboBox* form = nullptr;
    QLineEdit* prefix = nullptr;
    QLabel* sample = nullptr;
};

// The position is the form number stored in the configuration, so the order must stay as it is.
const char* const kForms[] = {"Binary, little-endian", "Binary, big-endian", "Decimal text", "Hexadecimal text"};

void Mark(QWidget* w, bool bad, const QString& why) {
    w->setStyleSheet(bad ? QStringLiteral("background:#ffd0d0") : QString());
    w->setToolTip(bad ? why : QString());
}

// The values on the form; false (fields marked) when one is not valid.
bool Read(StepForm& f, StepValues& out) {
    // Checking goes on after a bad field, so that every field gets its mark set or cleared in one
    // pass. The output is written even when the result is false, so callers must not use it then.
    bool ok = true, good = false;
    out.base = f.base->text().trimmed().toULongLong(&good, 10);
    Mark(f.base, !good, QStringLiteral("A decimal number"));
    ok = ok && good;
    const qulonglong step = f.step->text().trimmed().toULongLong(&good, 10);
    // The upper bound keeps the cast to 32 bits exact: 4294967296 would otherwise become 0.
    good = good && step >= 1 && step <= 0xFFFFFFFFull;
    Mark(f.step, !good, QStringLiteral("1 to 4294967295"));
    out.step = uint32_t(step);
    ok = ok && good;
    const qulonglong address = f.address->text().trimmed().toULongLong(&good, 16);
    good = good && address <= 0xFFFFFFFFull;
    Mark(f.address, !good, QStringLiteral("A hexadecimal address below 100000000"));
    out.address = uint32_t(address);
    ok = ok && good;
    out.length = uint32_t(f.length->value());
    out.form = uint32_t(f.form->currentIndex());
    out.prefix = f.prefix->text().toStdString();
    std::string probe;
    // A trial rendering of the first number checks base, form, prefix and length together; a
    // failure is shown on the length field.
    good = out.Render(out.base, probe);
    Mark(f.length, !good, QStringLiteral("The first number and the prefix do not fit into this length"));
    return ok && good;
}

void ShowSample(StepForm& f) {
    StepValues v;
    std::string bytes;
    if (!Read(f, v) || !v.Render(v.base, bytes)) {
        f.sample->setText(QStringLiteral("First number: -"));
        return;
    }
    QString text;
    if (v.form >= 2) text = QString::fromStdString(bytes);
    else
        for (unsigned char c : bytes) text += QStringLiteral("%1 ").arg(c, 2, 16, QLatin1Char('0')).toUpper();
    f.sample->setText(QStringLiteral("First number: %1").arg(text.trimmed()));
}

void Fill(StepForm& f, const StepValues& v) {
    f.base->setText(QString::number(qulonglong(v.base)));
    f.step->setText(QString::number(v.step));
    f.address->setText(QString::number(v.address, 16).toUpper());
    f.length->setValue(int(v.length));
    f.form->setCurrentIndex(int(v.form));
    f.prefix->setText(QString::fromStdString(v.prefix));
    // Needed even though edits refresh the sample: on creation no signal is connected yet, and
    // setting an unchanged text emits none.
    ShowSample(f);
}

}  // namespace

SNGEN_EXPORT void* SNStepFormCreate(void* host, const StepValues* values, int32_t* width, int32_t* height) {
    auto* parent = static_cast<QWidget*>(host);
    if (!parent) return nullptr;
    auto* f = new StepForm;
    f->widget = new QWidget(parent);
    f->widget->setObjectName(QStringLiteral("SNStepForm"));
    auto* grid = new QFormLayout(f->widget);
    f->base = new QLineEdit(f->widget);
    f->base->setObjectName(QStringLiteral("base"));
    f->step = new QLineEdit(f->widget);
    f->step->setObjectName(QStringLiteral("step"));
    f->address = new QLineEdit(f->widget);
    f->address->setObjectName(QStringLiteral("address"));
    f->length = new QSpinBox(f->widget);
    f->length->setObjectName(QStringLiteral("length"));
    // The range must be set before the fields are filled, since a spin box stops at 99 by default
    // and would cut a length of 200 down to that.
    f->length->setRange(1, 4096);
    f->form = new QComboBox(f->widget);
    f->form->setObjectName(QStringLiteral("form"));
    for (const char* name : kForms) f->form->addItem(QString::fromLatin1(name));
    f->prefix = new QLineEdit(f->widget);
    f->prefix->setObjectName(QStringLiteral("prefix"));
    f->sample = new QLabel(f->widget);
    f->sample->setObjectName(QStringLiteral("sample"));
    grid->addRow(QStringLiteral("First Number (dec):"), f->base);
    grid->addRow(QStringLiteral("Step (dec):"), f->step);
    grid->addRow(QStringLiteral("Address (hex):"), f->address);
    grid->addRow(QStringLiteral("Length (bytes):"), f->length);
    grid->addRow(QStringLiteral("Form:"), f->form);
    grid->addRow(QStringLiteral("Prefix (text forms):"), f->prefix);
    grid->addRow(f->sample);
    Fill(*f, values ? *values : StepValues());
    const auto update = [f] { ShowSample(*f); };
    // The widget is the context object, so the connections end with it and the lambda cannot run
    // on a freed record.
    for (QLineEdit* e : {f->base, f->step, f->address, f->prefix}) QObject::connect(e, &QLineEdit::textChanged, f->widget, update);
    QObject::connect(f->length, &QSpinBox::valueChanged, f->widget, update);
    QObject::connect(f->form, &QComboBox::currentIndexChanged, f->widget, update);
    const QSize size = f->widget->sizeHint().expandedTo(QSize(360, 220));
    f->widget->resize(size);
    if (width) *width = size.width();
    if (height) *height = size.height();
    return f;
}

SNGEN_EXPORT void SNStepFormSet(void* form, const StepValues* values) {
    auto* f = static_cast<StepForm*>(form);
    if (f->widget && values) Fill(*f, *values);
}

SNGEN_EXPORT int32_t SNStepFormCollect(void* form, StepValues* out) {
    auto* f = static_cast<StepForm*>(form);
    // With the host gone, -1 lets the generator keep its last values, whereas 0 makes it refuse to
    // save.
    if (!f->widget) return -1;
    return Read(*f, *out) ? 1 : 0;
}

SNGEN_EXPORT void SNStepFormShow(void* form, int32_t show) {
    auto* f = static_cast<StepForm*>(form);
    if (f->widget) f->widget->setVisible(show != 0);
}

SNGEN_EXPORT void SNStepFormDestroy(void* form) {
    auto* f = static_cast<StepForm*>(form);
    // The widget goes before the record its handlers use; if the host has already deleted it, this
    // deletes null, which does nothing.
    delete f->widget.data();
    delete f;
}
