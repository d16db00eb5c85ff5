#include "settings_dialog.h"

#include "language_manager.h"
#include "theme.h"

#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QEvent>
#include <QFormLayout>
#include <QLabel>
#include <QVBoxLayout>

SettingsDialog::SettingsDialog(QWidget* parent) : QDialog(parent)
{
    setModal(true);
    setWindowTitle(tr("Settings"));

    // Two units larger than the inherited font, in the unit it was given in:
    // the program sets its font in pixels.
    setFont(theme::enlargedFont(font(), 2));

    auto* form = new QFormLayout;
    langLabel = new QLabel(tr("Language:"), this);
    langCombo = new QComboBox(this);

    langCombo->addItem(tr("Follow System"), QStringLiteral("system"));
    // The language names are shown in their own language, never translated.
    langCombo->addItem(QStringLiteral("简体中文"), QStringLiteral("zh"));
    langCombo->addItem(QStringLiteral("English"), QStringLiteral("en"));

    const int current = langCombo->findData(LanguageManager::instance().prefKey());
    if (current >= 0)
        langCombo->setCurrentIndex(current);

    // Connected only now, so building the dialog changes nothing.
    connect(langCombo, &QComboBox::currentIndexChanged, this, &SettingsDialog::applyLanguage);

    form->addRow(langLabel, langCombo);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(buttons);
}

void SettingsDialog::applyLanguage()
{
    const LanguageManager::Lang mode = LanguageManager::langFromKey(langCombo->currentData().toString());
    LanguageManager::instance().setLang(mode, qobject_cast<QApplication*>(QCoreApplication::instance()));
}

void SettingsDialog::retranslateUi()
{
    setWindowTitle(tr("Settings"));
    langLabel->setText(tr("Language:"));
    const int systemIndex = langCombo->findData(QStringLiteral("system"));
    if (systemIndex >= 0)
        langCombo->setItemText(systemIndex, tr("Follow System"));
}

void SettingsDialog::changeEvent(QEvent* event)
{
    QDialog::changeEvent(event);
    if (event->type() == QEvent::LanguageChange)
        retranslateUi();
}
