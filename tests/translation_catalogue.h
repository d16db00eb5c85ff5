// The window's Simplified Chinese catalogue as its source file (or a file
// lupdate wrote) holds it: every message with its context, source text,
// translation and translation type.
#pragma once

#include <QFile>
#include <QString>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

#include <vector>

// One message of the catalogue. The type holds the translation element's type attribute and is
// empty when that attribute is missing.
struct CatalogueMessage {
    QString context, source, translation, type;
};

inline QString catalogueSourcePath()
{
    return QStringLiteral(LUMITRA_SOURCE_DIR "/resources/translations/tavrindel_zh_CN.ts");
}

// Returns an empty list when the file cannot be opened. On a parse error, atEnd turns true and the
// loop stops, so the messages read up to that point are returned and the error becomes a non-fatal
// test failure.
inline std::vector<CatalogueMessage> readCatalogue(const QString& path)
{
    std::vector<CatalogueMessage> messages;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return messages;
    QXmlStreamReader xml(&file);
    QString context;
    CatalogueMessage current;
    while (!xml.atEnd()) {
        xml.readNext();
        if (!xml.isStartElement())
            continue;
        const auto name = xml.name();
        // A new context element clears the name, so a message read before that context's name
        // element gets an empty context.
        if (name == QLatin1String("context")) {
            context.clear();
        } else if (name == QLatin1String("name")) {
            context = xml.readElementText();
        } else if (name == QLatin1String("message")) {
            current = CatalogueMessage{context, {}, {}, {}};
        } else if (name == QLatin1String("source")) {
            current.source = xml.readElementText();
        } else if (name == QLatin1String("translation")) {
            current.type = xml.attributes().value(QLatin1String("type")).toString();
            current.translation = xml.readElementText();
            // A message is pushed only when its translation element is read. This relies on the
            // source coming first, and a message without any translation element is never added.
            messages.push_back(current);
        }
    }
    EXPECT_FALSE(xml.hasError()) << path.toStdString() << ": " << xml.errorString().toStdString();
    return messages;
}
