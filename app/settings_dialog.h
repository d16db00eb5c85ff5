#pragma once

#include <QDialog>

class QComboBox;
class QEvent;
class QLabel;

// The Preferences dialog. Its only setting is the interface language, which
// is applied and saved as soon as it is chosen.
class SettingsDialog : public QDialog {
    Q_OBJECT

public:
    explicit SettingsDialog(QWidget* parent = nullptr);

    // Handler of the language combo box: applies the chosen language.
    void applyLanguage();
    // Sets the dialog's own texts again in the current language.
    void retranslateUi();

protected:
    void changeEvent(QEvent* event) override;

private:
    QLabel* langLabel = nullptr;
    QComboBox* langCombo = nullptr;
};
