// SPDX-License-Identifier: Apache-2.0
#include "ui/MessageBox.h"

#include <QDialog>
#include <QMessageBox>

namespace qim {
namespace {
// Shows messages, yes/no questions and dialogs, each either on screen or through a hook that
// replaces it. There are three process-wide hooks: one for messages, one for questions and one for
// dialogs, and an empty hook means the real window appears. showMessage and showWarning share one
// path, while runModal and showWithoutBlocking share the dialog hook.
MessageInterceptor& interceptor() {
  static MessageInterceptor instance;
  return instance;
}

void show(QWidget* parent, MessageKind kind, const QString& text) {
  if (interceptor()) {
    interceptor()(kind, text);
    return;
  }
  QMessageBox box(kind == MessageKind::Warning ? QMessageBox::Warning : QMessageBox::NoIcon,
                  QString::fromLatin1(kMessageBoxTitle), text, QMessageBox::Ok, parent);
  box.exec();
}

QuestionInterceptor& questionInterceptor() {
  static QuestionInterceptor instance;
  return instance;
}
}  // namespace

bool askYesNo(QWidget* parent, const QString& text) {
  if (questionInterceptor()) return questionInterceptor()(text);
  // With only the message hook set, the question is reported to it and counts as answered yes.
  if (interceptor()) {
    interceptor()(MessageKind::Question, text);
    return true;
  }
  QMessageBox box(QMessageBox::Question, QString::fromLatin1(kMessageBoxTitle), text,
                  QMessageBox::Yes | QMessageBox::No, parent);
  // Pressing Enter at once therefore answers no, and closing the box does not count as yes.
  box.setDefaultButton(QMessageBox::No);
  return box.exec() == QMessageBox::Yes;
}

void setQuestionInterceptor(QuestionInterceptor i) { questionInterceptor() = std::move(i); }

void showMessage(QWidget* parent, const QString& text) { show(parent, MessageKind::Information, text); }
void showWarning(QWidget* parent, const QString& text) { show(parent, MessageKind::Warning, text); }
void setMessageInterceptor(MessageInterceptor i) { interceptor() = std::move(i); }

namespace {
ModalInterceptor& modalInterceptor() {
  static ModalInterceptor instance;
  return instance;
}
}  // namespace

void runModal(QDialog* dialog) {
  if (modalInterceptor()) {
    modalInterceptor()(dialog);
    return;
  }
  dialog->exec();
}

void showWithoutBlocking(QDialog* dialog) {
  if (modalInterceptor()) {
    modalInterceptor()(dialog);
    return;
  }
  // A dialog already on screen keeps its modality and is only brought to the front.
  if (!dialog->isVisible()) {
    dialog->setWindowModality(Qt::NonModal);
    dialog->show();
  }
  dialog->raise();
  dialog->activateWindow();
}

void setModalInterceptor(ModalInterceptor i) { modalInterceptor() = std::move(i); }

}  // namespace qim
