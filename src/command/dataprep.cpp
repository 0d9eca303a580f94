/*
 * Converts training data files into numpy archives. dataprep() parses the options, expands the
 * input paths to a file list and passes each entry from nextEntry to one NumpyDataWriter shared by
 * all files, so archives are not tied to input file limits. The writer reports each archive
 * through a callback, which records its path. If anything throws, those archives and the folders
 * made for them are removed, so a run leaves either its full output or, as far as removal
 * succeeds, none.
 */
#include "command/dataprep.h"

#include "command/argparse.h"
#include "command/options.h"
#include "tuning/katagonumpydataset.h"
#include "tuning/numpydatawriter.h"
#include "tuning/packedbinarydataset.h"
#include "util/clock.h"
#include "util/output.h"
#include "util/paths.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <functional>
#include <ios>
#include <iostream>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace Command {

namespace {

namespace fs = std::filesystem;

cxxopts::Options dataprepOptions()
{
    using cxxopts::value;
    cxxopts::Options options("korvi data preparation utility\n"
                             "Converting input dataset to numpy dataset for external trainer.",
                             "");
    options.add_options()                                                                 //
        ("o,output", "Output directory", value<std::string>())                            //
        ("d,dataset", "Input dataset filename/directory(s)", value<std::vector<std::string>>())
        ("t,dataset-type", "Input dataset type, one of [binary, katago]", value<std::string>())
        ("r,default-rule", "Default rule for dataset type that does not contain rule infomation",
         value<std::string>()->default_value("freestyle"))
        ("dataset-file-extensions", "Extensions to filter dataset file in a directory",
         value<std::vector<std::string>>()->default_value(".bin,.lz4,.npz"))
        ("max-entries-per-file", "Max number of entries per npz file",
         value<uint64_t>()->default_value("25000"))
        ("report-interval", "Time (ms) between two progress report message",
         value<int64_t>()->default_value("10000"))
        ("h,help", "Print dataprep usage");
    return options;
}

using DatasetMaker = std::function<std::unique_ptr<Tuning::Dataset>(std::vector<std::string>)>;

// Reads the next entry of one file's dataset, made at the first call. A failure names the file
// unless its text already does.
bool nextEntry(std::unique_ptr<Tuning::Dataset> &dataset, const DatasetMaker &makeDataset,
               const std::string &file, Tuning::DataEntry &entry)
{
    // The dataset is constructed inside the try block so that a file refused at opening is named
    // in the same way as one that fails halfway.
    try {
        if (!dataset)
            dataset = makeDataset({file});
        return dataset->next(&entry);
    }
    catch (const std::ios_base::failure &) {
        // This handler has to stand before the general one, since the stream failure also derives
        // from std::exception. Its text is replaced because it tells nothing about the data.
        throw std::runtime_error("file " + file + ": truncated or unreadable data");
    }
    catch (const std::exception &e) {
        const std::string what = e.what();
        if (what.find(file) != std::string::npos)
            throw;
        throw std::runtime_error("file " + file + ": " + what);
    }
}

// The folders that making dir creates, deepest first.
std::vector<fs::path> missingFolders(const fs::path &dir)
{
    // If only "out" exists, "out/a/b" gives "out/a/b" and then "out/a". The walk ends at an
    // existing folder, at the empty parent of a relative path, or at a root, which is its own
    // parent.
    std::vector<fs::path> missing;
    std::error_code       ec;
    for (fs::path p = dir; !p.empty() && !fs::exists(p, ec); p = p.parent_path()) {
        missing.push_back(p);
        if (p == p.parent_path())
            break;
    }
    return missing;
}

}  // namespace

// Returns false when the conversion fails. Help and bad arguments end the process instead, before
// any output is touched.
bool dataprep(int argc, char *argv[])
{
    cxxopts::Options options = dataprepOptions();

    std::vector<std::string> datasetPaths, extensions;
    std::string              datasetType, outputDir;
    Rule                     rule;
    uint64_t                 maxEntriesPerFile;
    int64_t                  reportInterval;
    try {
        const auto args = options.parse(argc, argv);
        if (args.count("help")) {
            std::cout << options.help() << std::endl;
            std::exit(0);
        }
        rejectStrayWords(args);

        if (args.count("dataset") == 0)
            throw std::invalid_argument("there must be at least one input dataset");
        if (args.count("dataset-type") == 0)
            throw std::invalid_argument("must specify the dataset type");
        datasetType = args["dataset-type"].as<std::string>();
        if (datasetType != "binary" && datasetType != "katago")
            throw std::invalid_argument("unknown dataset type " + datasetType);
        rule = parseRule(args["default-rule"].as<std::string>());

        datasetPaths      = args["dataset"].as<std::vector<std::string>>();
        extensions        = args["dataset-file-extensions"].as<std::vector<std::string>>();
        outputDir         = args["output"].as<std::string>();
        maxEntriesPerFile = args["max-entries-per-file"].as<uint64_t>();
        reportInterval    = args["report-interval"].as<int64_t>();
    }
    catch (const std::exception &e) {
        ERRORL("dataprep argument: " << e.what());
        std::exit(1);
    }

    // The counter, lock and list are declared before the writer because its callback refers to
    // them: locals die in reverse order, so the writer goes first. The atomic and the lock allow
    // the callback to run on another thread than the reading loop.
    std::atomic<uint64_t>    filesWritten = 0;
    std::mutex               savedLock;
    std::vector<std::string> saved;  // removed again when the run fails
    auto onFileSaved = [&](std::string path) {
        MESSAGEL("Wrote to " << path);
        {
            std::lock_guard guard(savedLock);
            saved.push_back(path);
        }
        filesWritten++;
    };

    // The default rule goes to the katago reader alone. The lambda refers to datasetType and rule,
    // so it must not outlive this call.
    const DatasetMaker makeDataset =
        [&](std::vector<std::string> files) -> std::unique_ptr<Tuning::Dataset> {
        if (datasetType == "katago")
            return std::make_unique<Tuning::KatagoNumpyDataset>(std::move(files), rule);
        return std::make_unique<Tuning::PackedBinaryDataset>(files);
    };

    uint64_t                                 processed = 0;
    std::unique_ptr<Tuning::NumpyDataWriter> writer;
    // This has to be taken before ensureDirectory runs, as afterwards the new folders would look
    // as if they had been there before.
    const std::vector<fs::path> madeFolders = missingFolders(pathFromConsoleString(outputDir));
    try {
        // A directory that cannot be made shows up when the first archive cannot be opened.
        try {
            ensureDirectory(outputDir, true);
        }
        catch (const std::exception &) {
        }

        const std::vector<std::string> files = expandPathList(datasetPaths, extensions);
        if (files.empty())
            makeDataset(files);  // refused with the dataset's own error
        writer = std::make_unique<Tuning::NumpyDataWriter>(outputDir, maxEntriesPerFile,
                                                           onFileSaved);

        // One dataset per file, so that a failure can name its file.
        const int64_t     start      = now();
        int64_t           lastReport = start;
        Tuning::DataEntry entry;
        // The dataset lives in the inner loop, so each file's reader is gone before the next one
        // is made. An entry that has been read is written before the next read reuses the same
        // object.
        for (const std::string &file : files)
            for (std::unique_ptr<Tuning::Dataset> dataset;
                 nextEntry(dataset, makeDataset, file, entry);) {
                writer->writeEntry(entry);
                processed++;
                // An interval of 0 reports after every entry. The rate divides by seconds as a
                // floating-point number: 50000 entries in 10000 ms give 5000.
                if (now() - lastReport >= reportInterval) {
                    MESSAGEL("Processed " << processed << " entries, wrote " << filesWritten
                                          << " files, entry/s = "
                                          << processed / ((now() - start) / 1000.0));
                    lastReport = now();
                }
            }
        // Every archive is reported before the last line; a failed save fails the run.
        writer->finish();
    }
    catch (const std::exception &e) {
        // The writer is still null if the failure came before it was made, for example on an empty
        // file list.
        ERRORL("Error occurred when preparing data: " << e.what());
        // A failed run leaves no output, not even its folder: a part of a dataset is easily
        // taken for all of it.
        if (writer)
            writer->discard();
        std::error_code ignored;
        // The list is read without the lock here, so this relies on no save still running after
        // discard. A failed removal goes into the error code and does not stop the others.
        for (const std::string &path : saved)
            fs::remove(path, ignored);
        // Deepest first, so that a parent is already empty of the folders made inside it when its
        // turn comes. A folder that holds anything else stays.
        for (const fs::path &folder : madeFolders)
            fs::remove(folder, ignored);  // only while empty
        return false;
    }
    // Destroys the writer before the closing line is printed, so that nothing of it is left to run
    // after that message.
    writer.reset();

    MESSAGEL("Finished processing " << processed << " entries.");
    return true;
}

}  // namespace Command
