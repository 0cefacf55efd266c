#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>

namespace velmora {

// A clipboard's content in the two forms the clipboard channel carries: Unicode text (UTF-16LE
// with its closing NUL) and a device-independent bitmap (a bitmap file without its file header).
// An empty field is a form the content does not have.
struct ClipboardData {
    QByteArray unicodeText;
    QByteArray dib;
    bool Empty() const { return unicodeText.isEmpty() && dib.isEmpty(); }
};

QByteArray EncodeUnicodeText(const QString& text);
// Up to the first NUL; an odd last byte is dropped.
QString DecodeUnicodeText(const QByteArray& data);

// 32-bit, bottom-up rows; a null image gives nothing.
QByteArray EncodeDib(const QImage& image);
// A null image for data that is not a bitmap Qt can read.
QImage DecodeDib(const QByteArray& data);

}  // namespace velmora
