// SPDX-License-Identifier: Apache-2.0
#include "ui/BaseAddressDialog.h"

#include <QFileInfo>
#include <QInputDialog>
#include <QCoreApplication>

#include "files/HexRecord.h"
#include "text/NumberText.h"
#include "ui/MessageBox.h"

namespace qim {

namespace {

// Settles the load address of an image, asking the operator only when the file's bytes are
// detected as raw binary. imageReadOptionsFor reads and classifies the file, then askBinaryBase
// repeats question and parsing until it has an address or a cancel. The interceptor lives in a
// function-local static and, when set, takes the place of the input dialog.
BaseAddressInterceptor& interceptor() {
  static BaseAddressInterceptor hook;
  return hook;
}

}  // namespace

void setBaseAddressInterceptor(BaseAddressInterceptor hook) { interceptor() = std::move(hook); }

std::optional<uint64_t> askBinaryBase(QWidget* parent, const QString& fileName) {
  QString text = QStringLiteral("0x00000000");
  for (;;) {
    std::optional<QString> answer;
    if (interceptor()) {
      answer = interceptor()(fileName);
    } else {
      bool ok = false;
      const QString typed = QInputDialog::getText(
          parent, QStringLiteral("QIM Writer"),
          QCoreApplication::translate("BaseAddressDialog", "%1 是原始二进制映像。请输入它第一个字节的地址 (0x 开头为十六进制):")
              .arg(fileName),
          QLineEdit::Normal, text, &ok);
      if (ok) answer = typed;
    }
    if (!answer) return std::nullopt;
    const NumberText number = parseNumberText(answer->trimmed().toStdString(), 0, 0xFFFFFFFFLL);
    if (number.ok()) return uint64_t(number.value);
    showMessage(parent, QCoreApplication::translate("BaseAddressDialog", "地址无效: %1 (应为 0 到 0xFFFFFFFF 之间的数)")
                            .arg(*answer));
    // A test's answer does not change: asking again would never end.
    if (interceptor()) return std::nullopt;
    // The rejected text becomes the next dialog's initial value, so the operator can correct it
    // instead of retyping it.
    text = *answer;
  }
}

std::optional<ImageReadOptions> imageReadOptionsFor(QWidget* parent, const std::string& path) {
  ImageReadOptions options;
  std::string bytes, error;
  // A failed read also gives default options, not nothing, so from here nothing means only that
  // the question was cancelled.
  if (!readFileBytes(path, bytes, error) || detectImageFormat(bytes) != ImageFormat::RawBinary) return options;
  const auto base = askBinaryBase(parent, QFileInfo(QString::fromStdString(path)).fileName());
  if (!base) return std::nullopt;
  options.binaryBase = *base;
  return options;
}

}  // namespace qim
