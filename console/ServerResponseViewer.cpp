/*
 * Shows, read only, the lines the caller passed to SetLines, one per line and without wrapping,
 * and hands them back through lines(). done empties the text on every way of closing, so a viewer
 * that is reused never shows an earlier reply.
 */
#include "ServerResponseViewer.h"

#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace kv {

ServerResponseViewer::ServerResponseViewer(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("ServerResponseViewer"));
    setWindowTitle(QStringLiteral("Server Response"));
    m_memo = new QPlainTextEdit(this);
    m_memo->setObjectName(QStringLiteral("Memo1"));
    m_memo->setReadOnly(true);
    m_memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_memo->setLineWrapMode(QPlainTextEdit::NoWrap);
    QPalette grey = m_memo->palette();
    grey.setColor(QPalette::Base, QColor(0xd4, 0xd0, 0xc8));
    m_memo->setPalette(grey);
    m_memo->setFont(QFont(QStringLiteral("Monospace")));

    auto *close = new QPushButton(QStringLiteral("&Close"), this);
    close->setObjectName(QStringLiteral("CloseBtn"));
    connect(close, &QPushButton::clicked, this, &QDialog::accept);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(close);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_memo);
    layout->addLayout(buttons);
    resize(560, 420);
}

void ServerResponseViewer::SetLines(const QStringList &lines)
{
    m_memo->setPlainText(lines.join(QLatin1Char('\n')));
}

QStringList ServerResponseViewer::lines() const
{
    const QString text = m_memo->toPlainText();
    // An empty text gives an empty list rather than a list holding one empty string, so
    // SetLines({}) followed by lines() returns {}.
    return text.isEmpty() ? QStringList() : text.split(QLatin1Char('\n'));
}

void ServerResponseViewer::done(int result)
{
    // Clearing in done covers Close, Escape and the window's close button alike.
    m_memo->clear();
    QDialog::done(result);
}

} // namespace kv
