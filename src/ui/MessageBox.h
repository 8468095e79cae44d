// SPDX-License-Identifier: Apache-2.0
// Every modal message box of the program goes through these functions, so
// that tests can take the message instead of waiting on a real modal box.
#pragma once

#include <QString>

#include <functional>

class QDialog;
class QWidget;

namespace qim {

enum class MessageKind { Information, Warning, Question };

// The title of every message box, whatever the program's name.
inline constexpr const char* kMessageBoxTitle = "QIM Writer";

// Receives the box that would have been shown; the box is then not shown.
using MessageInterceptor = std::function<void(MessageKind kind, const QString& text)>;

// A simple modal box with one OK button.
void showMessage(QWidget* parent, const QString& text);
// The warning dialog (used for "not connected").
void showWarning(QWidget* parent, const QString& text);

// A question with Yes and No (No is the default); true for Yes.
[[nodiscard]] bool askYesNo(QWidget* parent, const QString& text);

// Installs (or, with an empty function, removes) the interceptor.
void setMessageInterceptor(MessageInterceptor interceptor);
// Answers askYesNo instead of the operator. Without it, a message
// interceptor receives the question (kind Question) and the answer is Yes.
using QuestionInterceptor = std::function<bool(const QString& text)>;
void setQuestionInterceptor(QuestionInterceptor interceptor);

// Shows a dialog modally (the user-option chooser). Tests intercept it and
// answer for the operator, typically by closing the dialog.
void runModal(QDialog* dialog);
// Shows a dialog and returns at once; no other window is blocked (the
// chooser at the end of a download, so that the operator can go on to the
// next file while it is up). A dialog already shown is only raised. Tests
// intercept it like runModal.
void showWithoutBlocking(QDialog* dialog);
using ModalInterceptor = std::function<void(QDialog* dialog)>;
void setModalInterceptor(ModalInterceptor interceptor);

}  // namespace qim
