/*
 * Hands out Alt letters in two passes: letters already marked are reserved first, then each
 * unmarked text in turn takes one that is still free. The set of used letters holds lower-case
 * forms, so F and f are one key. GiveMnemonics sends a menu's texts through this and writes them
 * back by index.
 */
#include "ui/framework/mnemonics.h"

#include <QAction>
#include <QMenu>
#include <set>

namespace {

// The letter a text marks with '&', or none ("&&" and "& " mark nothing).
QChar MarkedLetter(const QString& text) {
    for (qsizetype i = 0; i + 1 < text.size(); ++i) {
        if (text[i] == u'&') {
            if (text[i + 1].isLetterOrNumber()) {
                return text[i + 1].toLower();
            }
            // Steps over the second character too, so the pair in "&&Open" does not mark the O.
            ++i;
        }
    }
    return {};
}

// Where a free letter lies: a word's first letter first, then any letter; -1 when none is free.
qsizetype FreeLetter(const QString& text, const std::set<QChar>& used) {
    // With f taken, "Find device" becomes "Find &device": the start of a later word comes before
    // the i inside the first.
    for (const bool wordStartsOnly : {true, false}) {
        for (qsizetype i = 0; i < text.size(); ++i) {
            const bool wordStart = i == 0 || !text[i - 1].isLetterOrNumber();
            if (text[i].isLetterOrNumber() && (wordStart || !wordStartsOnly) &&
                !used.contains(text[i].toLower())) {
                return i;
            }
        }
    }
    return -1;
}

}  // namespace

QStringList WithMnemonics(const QStringList& texts) {
    std::set<QChar> used;
    for (const QString& text : texts) {
        if (const QChar letter = MarkedLetter(text); !letter.isNull()) {
            used.insert(letter);
        }
    }
    QStringList result;
    for (const QString& text : texts) {
        if (!MarkedLetter(text).isNull() || text.isEmpty()) {
            result << text;
            continue;
        }
        QString escaped = text;
        // A lone & would be read as a mark, so "R & D" becomes "R && D" and then "&R && D".
        escaped.replace(u'&', QStringLiteral("&&"));
        const qsizetype at = FreeLetter(escaped, used);
        if (at < 0) {
            result << escaped;
            continue;
        }
        used.insert(escaped[at].toLower());
        result << escaped.left(at) + u'&' + escaped.mid(at);
    }
    return result;
}

void GiveMnemonics(QMenu& menu) {
    QStringList texts;
    QList<QAction*> items;
    for (QAction* action : menu.actions()) {
        if (!action->isSeparator()) {
            texts << action->text();
            items << action;
        }
    }
    const QStringList marked = WithMnemonics(texts);
    for (qsizetype i = 0; i < items.size(); ++i) {
        items[i]->setText(marked[i]);
    }
}
