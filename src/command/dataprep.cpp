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
#include <iostream>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace Command {

namespace {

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

}  // namespace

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

    uint64_t                                 processed = 0;
    std::unique_ptr<Tuning::Dataset>         dataset;
    std::unique_ptr<Tuning::NumpyDataWriter> writer;
    try {
        // A directory that cannot be made shows up when the first archive cannot be opened.
        try {
            ensureDirectory(outputDir, true);
        }
        catch (const std::exception &) {
        }

        const std::vector<std::string> files = expandPathList(datasetPaths, extensions);
        if (datasetType == "katago")
            dataset = std::make_unique<Tuning::KatagoNumpyDataset>(files, rule);
        else
            dataset = std::make_unique<Tuning::PackedBinaryDataset>(files);
        writer = std::make_unique<Tuning::NumpyDataWriter>(outputDir, maxEntriesPerFile,
                                                           onFileSaved);

        const int64_t     start      = now();
        int64_t           lastReport = start;
        Tuning::DataEntry entry;
        while (dataset->next(&entry)) {
            writer->writeEntry(entry);
            processed++;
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
        ERRORL("Error occurred when preparing data: " << e.what());
        // A failed run leaves no output: a part of a dataset is easily taken for all of it.
        if (writer)
            writer->discard();
        for (const std::string &path : saved) {
            std::error_code ignored;
            std::filesystem::remove(path, ignored);
        }
        return false;
    }
    writer.reset();

    MESSAGEL("Finished processing " << processed << " entries.");
    return true;
}

}  // namespace Command
