#pragma once
// The protocol's database commands: the database file as a whole, and the records of one
// position (queries, edits and deletions).

#include "database/dbclient.h"

#include <optional>
#include <string>

namespace Command::GomocupProtocol {

void setDatabase();     // YXSETDATABASE path
void saveDatabase();    // YXSAVEDATABASE
void databaseToText();  // YXDBTOTXT path
void libToDatabase();   // YXLIBTODB path
void databaseSplit();   // YXDBSPLIT path
void databaseMerge();   // YXDBMERGE path

// Replaces the game with the listed position, items up to DONE; false when an item was skipped.
bool readDatabasePosition();
void queryDatabaseAll(bool readPosition);
void queryDatabaseOne(bool readPosition);
void queryDatabaseText(bool readPosition);
void editDatabaseTVD();
void editDatabaseText();
void editDatabaseLabel();
void deleteDatabaseOne(bool readPosition);
void deleteDatabaseAll(bool readPosition);

// The child filter of a delete type word (upper case); WLINSTEP* use n. Nothing for an
// unknown word.
std::optional<Database::DBClient::DelFilter> deleteFilterOf(const std::string &type, int n);

// A display label packed into an integer, first character highest; -1 when empty.
int32_t packedLabel(const std::string &displayLabel);

}  // namespace Command::GomocupProtocol
