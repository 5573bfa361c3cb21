// A baseline of the start-up benchmark: a window showing one line of text, which also pays for
// finding and loading a font.
#include <QApplication>
#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  QWidget window;
  window.resize(800, 600);
  auto* layout = new QVBoxLayout(&window);
  auto* label = new QLabel(QStringLiteral("Your desktop can be accessed with this ID and password."));
  label->setObjectName(QStringLiteral("textLabel"));
  layout->addWidget(label);
  window.show();
  return QApplication::exec();
}
