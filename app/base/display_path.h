// Paths as the screens show them.
#pragma once

#include <QString>

// The path with the home folder ($HOME, when set and not empty) shown as "~".
// Only a whole leading folder is abbreviated: with HOME=/home/ann the path
// /home/anna/x stays as it is, since "~a/x" would name another user's home.
QString displayPath(const QString& path);
