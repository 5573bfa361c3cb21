#pragma once
// Small pieces the standard dialogs are put together from: a title row with
// an icon, a tip line, the thin busy bar and a labelled check box. Texts are
// translated here.

#include <QCheckBox>
#include <QLabel>
#include <QProgressBar>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

#include "widgets/custom_alert_dialog.h"
#include "widgets/icons.h"

namespace ui {

struct WindowContext;

// An icon (when given) and the translated title.
QWidget* dialogTitleRow(WindowContext& ctx, std::optional<IconKind> icon, const QString& title,
                        std::optional<QColor> iconColor = std::nullopt);
// A wrapped, selectable line of translated text.
QLabel* dialogTip(WindowContext& ctx, const QString& key, int pixelSize = 13);
// The outlined Cancel button, which closes its dialog with false.
DialogButton* cancelButton(WindowContext& ctx, std::function<void(bool)> close);
// The thin bar shown while a dialog waits; hidden at first.
QProgressBar* busyBar();
// A line of error-coloured selectable text; hidden while empty.
class ErrorLine : public QLabel {
  Q_OBJECT
 public:
  ErrorLine();
  void setError(const QString& text);
};

}  // namespace ui
