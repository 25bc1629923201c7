#pragma once

#include <QString>

#include <string_view>

/// UTF-8 text as Qt's text.
inline QString qText(std::string_view utf8)
{
    return QString::fromUtf8(utf8.data(), qsizetype(utf8.size()));
}
