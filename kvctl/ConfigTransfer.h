#pragma once
#include "ConfigDocument.h"

#include <QStringList>

namespace kv {

class KorvaneData;

// The version a written document carries and the only one read.
inline constexpr int kConfigDocumentVersion = 1;

// Groups, their monitors and the settings as one document: configuration only,
// keys in table order, monitors and groups with their UIDs, a monitor's group
// by its name, types by their names, accounts and passwords as stored (encoded).
// False with the reason in *error when the database cannot be read.
bool ExportConfiguration(KorvaneData &data, DocNode *document, QString *error);

// kvctl export [FILE] [--format yaml|json]
int RunExportCommand(QStringList args);
// kvctl import FILE [--dry-run] [--prune] [--format yaml|json]
// A document that does not validate changes nothing (exit status 2).
int RunImportCommand(QStringList args);

} // namespace kv
