#pragma once
// The protocol's engine service commands: engine information, the transposition table, the
// configuration and classic model, and the traces of the board and of a search.

#include <filesystem>
#include <istream>

namespace Command::GomocupProtocol {

// Skips whitespace (line ends included) and takes the rest of that line, with leading and
// trailing blanks removed. A line end written as CR LF loses its CR too.
std::filesystem::path readPathArgument(std::istream &is);

void showInfo();       // YXSHOWINFO
void clearHash();      // YXHASHCLEAR
void showHashUsage();  // YXSHOWHASHUSAGE
void dumpHash();       // YXHASHDUMP path
void loadHash();       // YXHASHLOAD path
void reloadConfig();   // RELOADCONFIG path
void loadModel();      // LOADMODEL path
void exportModel();    // EXPORTMODEL path
void traceBoard();     // TRACEBOARD
void traceSearch();    // TRACESEARCH

}  // namespace Command::GomocupProtocol
