// libkadrel.so: the reference driver-configuration library. Its form shows the driver
// files of the context and the first 128 bytes of the configuration block as an editable
// hex table; edits go into the context's working copy.
//
// Reference checksums it fills: SRAM = the 32-bit sum of the 1,024 block bytes, DRAM = the
// 8-bit sum of the first 256 bytes of the chip data buffer (0 without a buffer).
// Defaults (GetDlgCfgDefaultValue): "KDRL", the algorithm number (u32 little-endian at 4),
// the buffer size (u64 little-endian at 8), the rest 0xFF.
#include <QFormLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>
#include <QWidget>
#include <cstdio>
#include <cstring>

#include "ChipDlg.h"

// Builds a Qt form over a caller-owned context record and keeps the record's configuration block,
// its two checksums and the widgets in step. Both exports work directly on that context, so edits
// and defaults are visible to the caller at once, with no separate apply step. Changes follow one
// path: write the block, recompute the checksums, then redraw the table and sum label from the
// context. The form's handlers keep the context pointer, so the record must outlive the form.
#define KADREL_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr int kShownBytes = 128;

// Recomputes both sums from scratch, so it must run after each change to the block. The 8-bit sum
// wraps: 256 bytes of 0xFF add up to 0xFF00, which leaves 0. A failed read also leaves 0.
void UpdateChecksums(DlgConfigContext* ctx) {
    uint32_t sum = 0;
    for (uint8_t b : ctx->cfgBlock) sum += b;
    ctx->sramChecksum = sum;
    uint8_t buf[256] = {};
    uint8_t dram = 0;
    if (ctx->buffer && ctx->buffer->Read(0, buf, sizeof buf) == 0)
        for (uint8_t b : buf) dram = uint8_t(dram + b);
    ctx->dramChecksum = dram;
}

void FillDefaults(DlgConfigContext* ctx) {
    std::memset(ctx->cfgBlock, 0xFF, sizeof ctx->cfgBlock);
    std::memcpy(ctx->cfgBlock, "KDRL", 4);
    // The shifts fix the byte order whatever the host's: 0x1234 is stored as 34 12 00 00. These
    // writes must follow the memset, which would otherwise wipe them.
    const uint32_t algo = uint32_t(ctx->drvParam);
    for (int i = 0; i < 4; ++i) ctx->cfgBlock[4 + i] = uint8_t(algo >> (8 * i));
    for (int i = 0; i < 8; ++i) ctx->cfgBlock[8 + i] = uint8_t(ctx->bufferSize >> (8 * i));
    UpdateChecksums(ctx);
}

QString Hex(uint8_t b) { return QStringLiteral("%1").arg(b, 2, 16, QLatin1Char('0')).toUpper(); }

// Redraws from the context and computes nothing, so the checksums must already be current. Signals
// are blocked because setText would raise itemChanged, whose handler calls this function again.
void ShowBlock(DlgConfigContext* ctx, QTableWidget* table, QLabel* sum) {
    table->blockSignals(true);
    for (int i = 0; i < kShownBytes; ++i) {
        auto* item = table->item(i / 16, i % 16);
        // Cells are created on the first call and reused later; the table owns them.
        if (!item) table->setItem(i / 16, i % 16, item = new QTableWidgetItem);
        item->setText(Hex(ctx->cfgBlock[i]));
        item->setTextAlignment(Qt::AlignCenter);
    }
    table->blockSignals(false);
    // toUpper also turns the prefix into "0X", so the first two characters are put back. A block
    // full of 0xFF sums to 261120 and shows as 0x0003FC00.
    sum->setText(QStringLiteral("0x%1").arg(ctx->sramChecksum, 8, 16, QLatin1Char('0')).toUpper().replace(0, 2, QStringLiteral("0x")));
}

}  // namespace

KADREL_EXPORT int32_t GetDlgCfgDefaultValue(DlgConfigContext* ctx) {
    if (!ctx) return 0;
    FillDefaults(ctx);
    return 1;
}

KADREL_EXPORT int32_t ShowDlgConfigContainer(DlgConfigContext* ctx) {
    auto* host = static_cast<QWidget*>(ctx ? ctx->hostWindow : nullptr);
    if (!host) return 0;
    host->setWindowTitle(QStringLiteral("Config"));
    // The chip record, when the program knows the chip.
    ChipDlgChip chip{};
    // 1 stands for no lookup made, which the result row shows as "-".
    int32_t looked = 1;
    // This comes before the rows are built because the callback also sets context fields they
    // show, such as buildVersion.
    if (ctx->chipInfo && ctx->chipName[0]) looked = ctx->chipInfo(ctx, &chip);
    UpdateChecksums(ctx);

    auto* form = new QWidget(host);
    form->setObjectName(QStringLiteral("KadrelForm"));
    auto* info = new QFormLayout;
    const auto row = [&](const char* label, const QString& text, const char* name) {
        auto* l = new QLabel(text.isEmpty() ? QStringLiteral("-") : text, form);
        l->setObjectName(QString::fromLatin1(name));
        l->setTextInteractionFlags(Qt::TextSelectableByMouse);
        info->addRow(QString::fromLatin1(label), l);
        return l;
    };
    row("Chip:", QString::fromUtf8(ctx->chipName) + (ctx->adapterName[0] ? QStringLiteral(" / ") + QString::fromUtf8(ctx->adapterName) : QString()), "chip");
    row("Chip database:", looked == 0 ? QStringLiteral("OK") : looked == 1 ? QString() : QStringLiteral("Error %1").arg(looked), "result");
    row("Driver library:", QString::fromUtf8(ctx->driverDll), "driverDll");
    row("Driver description:", QString::fromUtf8(ctx->driverXml), "driverXml");
    row("Algorithm number:", QString::number(ctx->drvParam), "algo");
    row("Build version:", QString::fromUtf8(ctx->buildVersion), "build");
    QLabel* sum = row("Block checksum:", QString(), "sramSum");

    auto* table = new QTableWidget(kShownBytes / 16, 16, form);
    table->setObjectName(QStringLiteral("block"));
    QStringList cols;
    for (int c = 0; c < 16; ++c) cols << QStringLiteral("%1").arg(c, 0, 16).toUpper();
    QStringList rows;
    for (int r = 0; r < kShownBytes / 16; ++r) rows << QStringLiteral("%1").arg(r * 16, 4, 16, QLatin1Char('0')).toUpper();
    table->setHorizontalHeaderLabels(cols);
    table->setVerticalHeaderLabels(rows);
    table->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    table->horizontalHeader()->setMinimumSectionSize(28);
    table->verticalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    ShowBlock(ctx, table, sum);
    // Row 2, column 3 maps to byte 35. Text that is not hex or exceeds FF leaves the byte alone,
    // and the redraw restores the old value in the cell.
    QObject::connect(table, &QTableWidget::itemChanged, form, [ctx, table, sum](QTableWidgetItem* item) {
        const int i = item->row() * 16 + item->column();
        bool ok = false;
        const uint v = item->text().trimmed().toUInt(&ok, 16);
        if (ok && v <= 0xFF) ctx->cfgBlock[i] = uint8_t(v);
        UpdateChecksums(ctx);
        ShowBlock(ctx, table, sum);
    });
    auto* defaults = new QPushButton(QStringLiteral("Defaults"), form);
    defaults->setObjectName(QStringLiteral("defaults"));
    QObject::connect(defaults, &QPushButton::clicked, form, [ctx, table, sum] {
        FillDefaults(ctx);
        ShowBlock(ctx, table, sum);
    });

    auto* v = new QVBoxLayout(form);
    v->addLayout(info);
    v->addWidget(table, 1);
    v->addWidget(defaults, 0, Qt::AlignLeft);
    // addWidget needs a layout, so one is made only when the host has none; an existing one is
    // kept.
    if (!host->layout()) new QVBoxLayout(host);
    host->layout()->addWidget(form);
    if (ctx->logger) ctx->logger->Log(0, "Config: the driver configuration window is open");
    return 1;
}
