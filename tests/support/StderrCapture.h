/*
 * Redirects descriptor 2 into an anonymous temporary file while the object lives and returns what
 * was written as UTF-8 text. Either text() or the destructor puts the saved stderr back, whichever
 * runs first.
 */
#pragma once
#include <QByteArray>
#include <QString>

#include <cstdio>
#include <unistd.h>

namespace kvtest {

// What the program says on stderr while the object lives.
class StderrCapture {
public:
    StderrCapture()
    {
        // Flushed first so that output buffered before the capture still reaches the real stderr.
        std::fflush(stderr);
        m_saved = ::dup(2);
        m_file = std::tmpfile();
        ::dup2(::fileno(m_file), 2);
    }
    ~StderrCapture()
    {
        restore();
        std::fclose(m_file);
    }
    QString text()
    {
        restore();
        std::rewind(m_file);
        QByteArray out;
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, m_file)) > 0)
            out.append(buf, qsizetype(n));
        return QString::fromUtf8(out);
    }

private:
    void restore()
    {
        // Repeated calls, such as text() followed by the destructor, do nothing after the first.
        if (m_saved < 0)
            return;
        std::fflush(stderr);
        ::dup2(m_saved, 2);
        ::close(m_saved);
        m_saved = -1;
    }
    int m_saved = -1;
    FILE *m_file = nullptr;
};

} // namespace kvtest
