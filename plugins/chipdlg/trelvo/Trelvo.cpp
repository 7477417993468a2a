// libtrelvo.so: the reference option library. Its form shows the chip and adapter of the
// context and what the program's chip-information callback answers for them (the chip
// record, the checksum library, the algorithm number, the build version); "Read Chip"
// asks again for the names typed in.
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QString>
#include <QVBoxLayout>
#include <QWidget>
#include <cstdio>

#include "ChipDlg.h"

// Builds the option form inside the host's window and fills it from the context. ShowOptionDlg
// creates the widgets, gathers their pointers in a Fields and connects the button; Ask then does
// the work, at once when a chip name is already set and again at each click. Names flow from the
// edits into the context, through the chipInfo callback, and back into the labels. The context is
// used by pointer, so it must stay valid as long as the form exists.
#define TRELVO_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

struct Fields {
    QLineEdit* chip;
    QLineEdit* adapter;
    QLabel* result;
    QLabel* maker;
    QLabel* type;
    QLabel* driver;
    QLabel* size;
    QLabel* algo;
    QLabel* checksum;
    QLabel* build;
};

// Copies the edited names into the context before the callback runs, because the callback gets
// only the context and the record to fill. snprintf cuts a name to its field and still terminates
// it.
void Ask(OptionDlgContext* ctx, const Fields& f) {
    std::snprintf(ctx->chipName, sizeof ctx->chipName, "%s", f.chip->text().toUtf8().constData());
    std::snprintf(ctx->adapterName, sizeof ctx->adapterName, "%s", f.adapter->text().toUtf8().constData());
    // Zeroed, so the chip labels come out blank when no callback is set; the result label then
    // reads "Error -1".
    ChipDlgChip chip{};
    const int32_t r = ctx->chipInfo ? ctx->chipInfo(ctx, &chip) : -1;
    f.result->setText(r == 0 ? QStringLiteral("OK") : QStringLiteral("Error %1").arg(r));
    f.result->setStyleSheet(r == 0 ? QString() : QStringLiteral("color:#b00000"));
    f.maker->setText(QString::fromUtf8(chip.maker));
    f.type->setText(QString::fromUtf8(chip.chipType));
    f.driver->setText(QString::fromUtf8(chip.driverFile));
    // The prefix is added outside toUpper so its x stays small: 106496 shows as 0x1A000. A size of
    // 0 shows as blank.
    f.size->setText(chip.bufferSize ? QStringLiteral("0x") + QString::number(qulonglong(chip.bufferSize), 16).toUpper() : QString());
    // Read after the callback, so values it stored in the context are the ones shown.
    f.algo->setText(QString::number(ctx->drvParam));
    f.checksum->setText(QString::fromUtf8(ctx->checksumLib));
    f.build->setText(QString::fromUtf8(ctx->buildVersion));
    if (ctx->logger) {
        char line[400];
        std::snprintf(line, sizeof line, "Option: chip %s on %s, result %d", ctx->chipName, ctx->adapterName, r);
        ctx->logger->Log(0, line);
    }
}

}  // namespace

TRELVO_EXPORT int32_t ShowOptionDlg(OptionDlgContext* ctx) {
    auto* host = static_cast<QWidget*>(ctx ? ctx->hostWindow : nullptr);
    if (!host) return -1;
    host->setWindowTitle(QStringLiteral("Option"));
    auto* form = new QWidget(host);
    form->setObjectName(QStringLiteral("TrelvoForm"));
    Fields f{};
    f.chip = new QLineEdit(QString::fromUtf8(ctx->chipName), form);
    f.chip->setObjectName(QStringLiteral("chip"));
    f.adapter = new QLineEdit(QString::fromUtf8(ctx->adapterName), form);
    f.adapter->setObjectName(QStringLiteral("adapter"));
    // Runs parallel to names: both need the same order, and the loop's 8 must match their length.
    QLabel** labels[] = {&f.result, &f.maker, &f.type, &f.driver, &f.size, &f.algo, &f.checksum, &f.build};
    const char* names[] = {"result", "maker", "type", "driver", "size", "algo", "checksum", "build"};
    for (size_t i = 0; i < 8; ++i) {
        *labels[i] = new QLabel(form);
        (*labels[i])->setObjectName(QString::fromLatin1(names[i]));
        (*labels[i])->setTextInteractionFlags(Qt::TextSelectableByMouse);
    }
    auto* read = new QPushButton(QStringLiteral("Read Chip"), form);
    read->setObjectName(QStringLiteral("readChip"));
    auto* grid = new QFormLayout(form);
    grid->addRow(QStringLiteral("Chip:"), f.chip);
    grid->addRow(QStringLiteral("Adapter:"), f.adapter);
    grid->addRow(QString(), read);
    grid->addRow(QStringLiteral("Chip database:"), f.result);
    grid->addRow(QStringLiteral("Maker:"), f.maker);
    grid->addRow(QStringLiteral("Type:"), f.type);
    grid->addRow(QStringLiteral("Driver:"), f.driver);
    grid->addRow(QStringLiteral("Buffer size:"), f.size);
    grid->addRow(QStringLiteral("Algorithm number:"), f.algo);
    grid->addRow(QStringLiteral("Checksum library:"), f.checksum);
    grid->addRow(QStringLiteral("Build version:"), f.build);
    // The lambda copies f, a local that is gone by the first click. Naming form as the receiver
    // ends the connection when the form is destroyed.
    QObject::connect(read, &QPushButton::clicked, form, [ctx, f] { Ask(ctx, f); });
    if (!host->layout()) new QVBoxLayout(host);
    host->layout()->addWidget(form);
    if (ctx->chipName[0]) Ask(ctx, f);
    return 0;
}
