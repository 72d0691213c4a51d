// Holds a lock on an SQLite database until its standard input closes: "write" takes the
// writer's lock (BEGIN IMMEDIATE), "exclusive" shuts readers out as well (BEGIN EXCLUSIVE).
// Prints "locked" once the lock is held.

#include <cstdio>
#include <exception>
#include <string>

#include "core/SQLiteLib.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: sqlite_lock_holder DATABASE write|exclusive\n");
        return 2;
    }
    try {
        CSQLiteLib db;
        db.openDB(argv[1]);
        db.execSQL(std::string(argv[2]) == "exclusive" ? "BEGIN EXCLUSIVE;" : "BEGIN IMMEDIATE;");
        std::printf("locked\n");
        std::fflush(stdout);
        int c;
        while ((c = std::getchar()) != EOF) {
        }
        db.execSQL("ROLLBACK;");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
