/*
 * Copies the configuration's database table into the global database settings and, when asked to,
 * opens the default storage for the search. The general keys and the maker are settled first, then
 * the optional search and libfile subtables, and the storage is opened last, with the finished
 * settings. Some keys store a fixed default when missing while others leave the setting as it was,
 * so what a second read leaves behind can depend on the first.
 */
#include "config/database_config.h"

#include "config/database_maker.h"
#include "core/config.h"
#include "database/dbsettings.h"
#include "database/dbstorage.h"
#include "search/threadpool.h"
#include "util/output.h"

#include "config/toml.h"

#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>

namespace Config {

namespace {

// A word's position is cast to Database::OverwriteRule, so the order here has to follow that enum:
// "better_label" stands for value 2.
constexpr std::string_view OverwriteRuleNames[] = {
    "disabled",         "always",
    "better_label",     "better_value",
    "better_depth_bound", "better_value_depth_bound",
};

// Stores the key's value only when the key is present, so a missing key keeps the current setting.
// T is the type read from the table; the cast lets Setting be another type.
template <typename T, typename Setting>
void readValue(const cpptoml::table &t, const char *key, Setting &setting)
{
    if (auto v = t.get_as<T>(key))
        setting = static_cast<Setting>(*v);
}

void readDatabaseSearch(const cpptoml::table &s)
{
    // Unlike the numbers below, a missing key resets this to false, so read-only mode does not
    // carry over from an earlier read.
    DatabaseReadonlyMode = s.get_as<bool>("readonly_mode").value_or(false);
    readValue<int32_t>(s, "query_ply", DatabaseQueryPly);
    readValue<int32_t>(s, "pv_iter_per_ply_increment", DatabasePVIterPerPlyIncrement);
    readValue<int32_t>(s, "nonpv_iter_per_ply_increment", DatabaseNonPVIterPerPlyIncrement);
    readValue<int32_t>(s, "pv_write_ply", DatabasePVWritePly);
    readValue<int32_t>(s, "pv_write_min_depth", DatabasePVWriteMinDepth);
    readValue<int32_t>(s, "nonpv_write_ply", DatabaseNonPVWritePly);
    readValue<int32_t>(s, "nonpv_write_min_depth", DatabaseNonPVWriteMinDepth);
    readValue<int32_t>(s, "write_value_range", DatabaseWriteValueRange);
    readValue<int32_t>(s, "mate_write_ply", DatabaseMateWritePly);
    readValue<int32_t>(s, "mate_write_min_depth_exact", DatabaseMateWriteMinDepthExact);
    readValue<int32_t>(s, "mate_write_min_depth_nonexact", DatabaseMateWriteMinDepthNonExact);
    readValue<int32_t>(s, "mate_write_min_step", DatabaseMateWriteMinStep);
    readValue<int32_t>(s, "exact_overwrite_ply", DatabaseExactOverwritePly);
    readValue<int32_t>(s, "nonexact_overwrite_ply", DatabaseNonExactOverwritePly);

    // A missing key selects the last name, index 5. A word that is not in the table leaves the
    // rule as it was and is reported.
    const std::string rule =
        s.get_as<std::string>("overwrite_rule").value_or("better_value_depth_bound");
    bool known = false;
    for (size_t i = 0; i < std::size(OverwriteRuleNames); i++) {
        if (OverwriteRuleNames[i] == rule) {
            DatabaseOverwriteRule = Database::OverwriteRule(i);
            known                 = true;
        }
    }
    if (!known)
        MESSAGEL("unknown database overwrite rule " << rule << ", keep it unchanged.");

    readValue<int32_t>(s, "overwrite_exact_bias", DatabaseOverwriteExactBias);
    readValue<int32_t>(s, "overwrite_depth_bound_bias", DatabaseOverwriteDepthBoundBias);
    readValue<int32_t>(s, "query_result_depth_bound_bias", DatabaseQueryResultDepthBoundBias);
}

// Marks are single characters: "win" gives 'w', and an empty string gives '\0' because it has no
// first character.
char firstChar(const cpptoml::table &t, const char *key, const char *fallback)
{
    const std::string word = t.get_as<std::string>(key).value_or(fallback);
    return word.empty() ? '\0' : word[0];
}

void readLibFile(const cpptoml::table &l)
{
    DatabaseLibBlackWinMark  = firstChar(l, "black_win_mark", "a");
    DatabaseLibWhiteWinMark  = firstChar(l, "white_win_mark", "a");
    DatabaseLibBlackLoseMark = firstChar(l, "black_lose_mark", "c");
    DatabaseLibWhiteLoseMark = firstChar(l, "white_lose_mark", "c");
    DatabaseLibIgnoreComment = l.get_as<bool>("ignore_comment").value_or(false);
}

}  // namespace

// An unsupported type throws after the type, URL and cache sizes have been stored and the maker
// cleared, but before the subtables are read.
void readDatabase(const cpptoml::table &t)
{
    DatabaseEnableByDefault = t.get_as<bool>("enable_by_default").value_or(false);
    DatabaseType            = t.get_as<std::string>("type").value_or("");
    DatabaseURL             = t.get_as<std::string>("url").value_or("");
    readValue<uint64_t>(t, "cache_size", DatabaseCacheSize);
    readValue<uint64_t>(t, "record_cache_size", DatabaseRecordCacheSize);

    // Cleared first, so a maker from an earlier read does not remain when this table names no type
    // or an unsupported one.
    DatabaseMaker = nullptr;
    if (DatabaseType == "yixindb") {
        if (DatabaseURL.empty())
            DatabaseURL = "korvi.db";
        auto sub = t.get_table("yixindb");
        // The fallback's type also decides the type read from the table, hence the explicit
        // int32_t(1) below. Without a yixindb subtable sub is null and every option takes its
        // fallback.
        auto get = [&sub](const char *key, auto fallback) {
            return sub ? sub->get_as<decltype(fallback)>(key).value_or(fallback) : fallback;
        };
        DatabaseMaker = makeYixinDBMaker(get("compressed_save", true), get("save_on_close", true),
                                         get("num_backups_on_save", int32_t(1)),
                                         get("ignore_corrupted", false));
    }
    else if (!DatabaseType.empty())
        throw std::runtime_error("unsupported database type " + DatabaseType);

    if (auto s = t.get_table("search"))
        readDatabaseSearch(*s);
    if (auto l = t.get_table("libfile"))
        readLibFile(*l);

    // Without a maker, or when the file cannot be opened, the search goes without a database.
    if (DatabaseEnableByDefault)
        Search::globalThreadPool.setDatabaseStorage(createDefaultDBStorage(""));
}

}  // namespace Config
