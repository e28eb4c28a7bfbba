/*
 * Looks up Qt style sheets embedded as resources by the name on their first line and applies them
 * to the whole application, or clears the sheet for the system style. FindStyleSheet registers the
 * resources on first use and scans them, and TrySetStyle applies the result. The active name lives
 * in one function-local static shared by TrySetStyle and ActiveStyleName.
 */
#include "platform/ui/Themes.h"

#include <QApplication>
#include <QDirIterator>
#include <QFile>

#include "platform/ui/Dialogs.h"

// Registers the embedded styles, which live in a static library and so are
// not registered by the linker on their own.
static void RegisterEmbeddedStyles() {
  // Q_INIT_RESOURCE runs once per process because of this flag, and every lookup calls this
  // function first.
  static bool Registered = false;
  if (!Registered) {
    Q_INIT_RESOURCE(UIStyles);
    Registered = true;
  }
}

namespace {

std::string& ActiveName() {
  // It starts as the system style, which matches a program that has set no style sheet yet.
  static std::string Name = TStyleManager::SystemStyleName;
  return Name;
}

// Finds the embedded style sheet whose header names Name; false when none does.
bool FindStyleSheet(const std::string& Name, QString& Sheet) {
  RegisterEmbeddedStyles();
  const QString Header = QStringLiteral("/* Style: %1 */").arg(QString::fromStdString(Name));
  QDirIterator It(QStringLiteral(":/styles"), {QStringLiteral("*.qss")}, QDir::Files);
  while (It.hasNext()) {
    QFile File(It.next());
    // A file that cannot be opened is skipped, and the search goes on.
    if (!File.open(QIODevice::ReadOnly | QIODevice::Text)) continue;
    QString FirstLine = QString::fromUtf8(File.readLine()).trimmed();
    if (FirstLine == Header) {
      // readAll continues after the header line, so Sheet holds the rest of the file without it.
      Sheet = QString::fromUtf8(File.readAll());
      return true;
    }
  }
  return false;
}

}  // namespace

bool TStyleManager::IsStyleAvailable(const std::string& Name) {
  QString Sheet;
  return Name == SystemStyleName || FindStyleSheet(Name, Sheet);
}

bool TStyleManager::TrySetStyle(const std::string& Name, bool ShowErrorDialog) {
  if (Name == SystemStyleName) {
    // With no QApplication nothing is applied, but the name is still recorded and true is
    // returned.
    if (auto* App = qobject_cast<QApplication*>(QApplication::instance()))
      App->setStyleSheet(QString());
    ActiveName() = Name;
    return true;
  }
  QString Sheet;
  if (!FindStyleSheet(Name, Sheet)) {
    if (ShowErrorDialog)
      ShowMessageDialog("Style '" + Name + "' not found", TMsgDlgType::mtError, {TMsgDlgBtn::mbOK},
                        0, TMsgDlgBtn::mbOK);
    return false;
  }
  auto* App = qobject_cast<QApplication*>(QApplication::instance());
  // A sheet that was found is not applied when there is no QApplication, and the active name stays
  // as it was.
  if (App == nullptr) return false;
  App->setStyleSheet(Sheet);
  ActiveName() = Name;
  return true;
}

std::string TStyleManager::ActiveStyleName() {
  return ActiveName();
}
