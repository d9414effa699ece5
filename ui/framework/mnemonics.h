#pragma once

#include <QString>
#include <QStringList>

class QMenu;

// Mnemonics (the underlined letter, "&Find device...") for texts that come from the string
// tables in any language: each text keeps one it already has, else gets the first letter of a
// word, else any letter, that no other text of the set uses. Texts left without a free letter
// get none rather than one that clashes.
QStringList WithMnemonics(const QStringList& texts);

// Gives every item of a menu a mnemonic of its own.
void GiveMnemonics(QMenu& menu);
