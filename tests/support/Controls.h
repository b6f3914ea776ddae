#pragma once
// Controls of a window found by their objectName, as the tests drive them.
#include <QObject>
#include <QString>
#include <gtest/gtest.h>

namespace kvtest {

// The control of type W named so below root; a missing one fails the test,
// naming the control (the caller then gets nullptr).
template <class W>
W *child(const QObject &root, const QString &name)
{
    W *w = root.findChild<W *>(name);
    if (!w)
        ADD_FAILURE() << "no " << W::staticMetaObject.className() << " named " << name.toStdString();
    return w;
}

template <class W>
W *child(const QObject &root, const char *name)
{
    return child<W>(root, QLatin1String(name));
}

} // namespace kvtest
