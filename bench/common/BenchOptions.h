#pragma once

#include <QString>
#include <QStringList>

namespace vandrel::bench {

// Takes "name value" out of the arguments, so that what is left over can be reported as unknown.
// False when the option is absent or has no value after it.
inline bool TakeOption(QStringList& args, const QString& name, QString& value)
{
    const qsizetype at = args.indexOf(name);
    if (at < 0 || at + 1 >= args.size())
        return false;
    value = args.at(at + 1);
    args.remove(at, 2);
    return true;
}

} // namespace vandrel::bench
