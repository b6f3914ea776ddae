#pragma once
#include <QDialog>
#include <QStringList>

class QPlainTextEdit;

namespace kv {

// "Server Response": a text the caller filled (the reply of a tested
// connection, the matches of an event-log test); closing clears it.
class ServerResponseViewer : public QDialog {
    Q_OBJECT
public:
    explicit ServerResponseViewer(QWidget *parent = nullptr);

    void SetLines(const QStringList &lines);
    QStringList lines() const;

protected:
    void done(int result) override;

private:
    QPlainTextEdit *m_memo;
};

} // namespace kv
