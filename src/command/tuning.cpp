/*
 * Turns a command line into a tuning job and runs it, writing a CSV row for each epoch the tuner
 * reports and a model file at chosen epochs. The option list takes its defaults from a TuneConfig,
 * the parser copies the values into a job and rejects unusable ones, and the run opens the
 * datasets, builds the tuner and does its output in a callback. Model export is given only a
 * stream, so the callback has the tuner save its parameters and sets the scaling factor before it
 * writes. Argument errors end the process, while errors of the run reach the caller as false.
 */
#include "command/tuning.h"

#include "command/argparse.h"
#include "config/model_file.h"
#include "core/config.h"
#include "tuning/packedbinarydataset.h"
#include "tuning/tuner.h"
#include "util/output.h"
#include "util/paths.h"

#include <cxxopts.hpp>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <fstream>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace Command {

namespace {

// Defaults are shown as printf's %f would write them.
std::string fixed6(double x)
{
    char buf[64];
    // cxxopts parses this text back when the option is left out, so a default carries six
    // decimals: 0.001 becomes "0.001000".
    std::snprintf(buf, sizeof(buf), "%f", x);
    return buf;
}

// c supplies the defaults, so the help text and the values used for omitted options agree. An
// option without a default has no value unless it is given, and reading it then throws; that is
// what makes output, name, training-dataset and epochs required. The type in value<T>() must be
// the one parseArguments names in as<T>(), since cxxopts does not convert between them.
cxxopts::Options tuningOptions(const Tuning::TuneConfig &c)
{
    using cxxopts::value;
    using std::to_string;
    using Strings = std::vector<std::string>;
    cxxopts::Options options("korvi tuning", "");
    // cxxopts splits the list options at commas, so the default "freestyle,standard,renju" arrives
    // as three names.
    options.add_options()
        ("o,output", "Output directory", value<std::string>(), "")
        ("n,name", "Name of the trained models", value<std::string>(), "")
        ("d,training-dataset", "Training dataset filename/directory(s), plain or compressed",
         value<Strings>(), "")
        ("v,validation-dataset", "Validation dataset filename/directory(s), plain or compressed",
         value<Strings>(), "")
        ("e,epochs", "Number of epochs to train", value<uint64_t>(), "")
        ("i,export-interval",
         "Number of epochs between model checkpoint saving (0 for no checkpoint)",
         value<uint64_t>()->default_value("100"), "")
        ("b,batchsize", "Number of samples in one gradient batch",
         value<uint64_t>()->default_value(to_string(c.batchSize)), "")
        ("l,learning-rate", "Learning rate for gradient descent",
         value<double>()->default_value(fixed6(c.learningRate)), "")
        ("w,weight-decay", "Weight dacay for gradient descent (0.0~1.0)",
         value<double>()->default_value(fixed6(c.weightDecay)), "")
        ("L,loss", "Loss type (one of [L1, L2, BCE])", value<std::string>()->default_value("BCE"), "")
        ("r,rules-to-tune",
         "Params of which rules [freestyle, standard, renju] that need to be tuned",
         value<Strings>()->default_value("freestyle,standard,renju"), "")
        ("s,shuffle", "Shuffle training datasets")
        ("m,tune-move-score", "Enable tuning of move scores")
        ("no-tune-eval", "Disable tuning of evaluation")
        ("move-score-loss-gamma", "Gamma value (>= 0) of move score focal loss",
         value<double>()->default_value(fixed6(c.moveScoreLossGamma)), "")
        ("move-score-scale", "Scale of move score conversion from float to int",
         value<double>()->default_value(fixed6(c.moveScoreScale)), "")
        ("move-score-bias", "Bias of move score conversion from float to int",
         value<double>()->default_value(fixed6(c.moveScoreBias)), "")
        ("move-score-min", "Minimum of converted move score value",
         value<int16_t>()->default_value(to_string(c.moveScoreMin)), "")
        ("move-score-max", "Maximum of converted move score value",
         value<int16_t>()->default_value(to_string(c.moveScoreMax)), "")
        ("dataset-file-extensions", "Extensions to filter dataset file in a directory",
         value<Strings>()->default_value(".bin,.lz4"), "")
        ("max-entries", "Max number of tune entries to read from datasets",
         value<uint64_t>()->default_value(to_string(c.maxEntries)), "")
        ("min-boardsize", "Minimal board size to accept a tune entry from dataset",
         value<uint8_t>()->default_value(to_string(c.minBoardSize)), "")
        ("max-boardsize", "Maximal board size to accept a tune entry from dataset",
         value<uint8_t>()->default_value(to_string(c.maxBoardSize)), "")
        ("min-ply", "Minimal game ply to accept a tune entry from dataset",
         value<uint16_t>()->default_value(to_string(c.minPly)), "")
        ("min-ply-before-full",
         "Minimal game ply from fulfilled board to accept a tune entry from dataset",
         value<uint16_t>()->default_value(to_string(c.minPlyBeforeFull)), "")
        ("fix-scaling-factor", "Keep scaling factor unchanged during tuning")
        ("random-move-score-init", "Init move score parameters to [0,1]")
        ("num-iteration", "Number of iterations to find the optimal scaling factor",
         value<int32_t>()->default_value(to_string(c.numIteration)), "")
        ("num-steps-per-iteration",
         "Number of steps per iteration to find the optimal scaling factor",
         value<int32_t>()->default_value(to_string(c.numSteps)), "")
        ("scaling-factor-lower-bound", "Lower bound of scaling factor to search",
         value<double>()->default_value(fixed6(c.lowerBound)), "")
        ("scaling-factor-upper-bound", "Upper bound of scaling factor to search",
         value<double>()->default_value(fixed6(c.upperBound)), "")
        ("recompute-interval",
         "Number of epoches to recompute scaling factor (0 for no recompute)",
         value<uint64_t>()->default_value(to_string(c.recomputeInterval)), "")
        ("h,help", "Print tuning usage");
    return options;
}

// All that run needs, complete before a dataset or output file is opened.
struct TuningJob
{
    Tuning::TuneConfig       config;
    std::string              outputDir, modelName;
    std::vector<std::string> trainingPaths, validationPaths, extensions;
    uint64_t                 epochs         = 0;
    // With 0 the model of the last epoch is the only one saved.
    uint64_t                 exportInterval = 0;
};

// Fills a job from the options and then checks it, throwing on values that cannot be used. Help is
// the exception: it prints and ends the process from here.
TuningJob parseArguments(int argc, char *argv[])
{
    TuningJob job;
    // A reference into job, so writing to c fills the job's config. Until then it holds the
    // defaults that tuningOptions shows.
    auto     &c       = job.config;
    cxxopts::Options options = tuningOptions(c);
    const auto       args    = options.parse(argc, argv);
    // Handled before any value is read, so help works without the required options.
    if (args.count("help")) {
        std::cout << options.help() << std::endl;
        std::exit(0);
    }
    rejectStrayWords(args);

    // Each name switches one rule on, and repeating a name changes nothing further.
    for (const std::string &name : args["rules-to-tune"].as<std::vector<std::string>>())
        c.rules[parseRule(name)] = true;
    job.trainingPaths = args["training-dataset"].as<std::vector<std::string>>();
    // Counted first because the option has no default and reading it would throw. The list stays
    // empty when it is not given, and run then makes no validation set.
    if (args.count("validation-dataset"))
        job.validationPaths = args["validation-dataset"].as<std::vector<std::string>>();
    job.extensions     = args["dataset-file-extensions"].as<std::vector<std::string>>();
    job.outputDir      = args["output"].as<std::string>();
    job.modelName      = args["name"].as<std::string>();
    job.epochs         = args["epochs"].as<uint64_t>();
    job.exportInterval = args["export-interval"].as<uint64_t>();
    c.batchSize        = args["batchsize"].as<uint64_t>();
    c.maxEntries       = args["max-entries"].as<uint64_t>();
    c.learningRate     = args["learning-rate"].as<double>();
    c.weightDecay      = args["weight-decay"].as<double>();

    // The comparison is exact, so "bce" in lower case is refused.
    const std::string loss = args["loss"].as<std::string>();
    if (loss == "L1")
        c.lossType = Tuning::L1;
    else if (loss == "L2")
        c.lossType = Tuning::L2;
    else if (loss == "BCE")
        c.lossType = Tuning::BCE;
    else
        throw std::invalid_argument("unknown loss type " + loss);

    // Switches carry no value: being present turns them on. no-tune-eval works the other way
    // round, so tuneEval is true unless that switch is given.
    c.shuffle            = args.count("shuffle") > 0;
    c.tuneMoveScore      = args.count("tune-move-score") > 0;
    c.tuneEval           = args.count("no-tune-eval") == 0;
    c.moveScoreLossGamma = args["move-score-loss-gamma"].as<double>();
    c.moveScoreScale     = args["move-score-scale"].as<double>();
    c.moveScoreBias      = args["move-score-bias"].as<double>();
    c.moveScoreMin       = args["move-score-min"].as<int16_t>();
    c.moveScoreMax       = args["move-score-max"].as<int16_t>();
    c.minBoardSize       = args["min-boardsize"].as<uint8_t>();
    c.maxBoardSize       = args["max-boardsize"].as<uint8_t>();
    c.minPly             = args["min-ply"].as<uint16_t>();
    c.minPlyBeforeFull   = args["min-ply-before-full"].as<uint16_t>();
    c.fixScalingFactor   = args.count("fix-scaling-factor") > 0;
    c.randomInit         = args.count("random-move-score-init") > 0;
    c.numIteration       = args["num-iteration"].as<int32_t>();
    c.numSteps           = args["num-steps-per-iteration"].as<int32_t>();
    c.lowerBound         = args["scaling-factor-lower-bound"].as<double>();
    c.upperBound         = args["scaling-factor-upper-bound"].as<double>();
    c.recomputeInterval  = args["recompute-interval"].as<uint64_t>();

    // The checks follow all the reads, so they apply to defaults and given values alike.
    if (job.epochs == 0)
        throw std::invalid_argument("epochs must be greater than 0");
    if (!c.rules[FREESTYLE] && !c.rules[STANDARD] && !c.rules[RENJU])
        throw std::invalid_argument("there must be at least one rule to tune");
    if (c.batchSize == 0)
        throw std::invalid_argument("batchsize must be greater than 0");
    if (c.moveScoreLossGamma < 0)
        throw std::invalid_argument("move-score-loss-gamma must be not less than 0");
    if (c.maxBoardSize < c.minBoardSize)
        throw std::invalid_argument("max-boardsize must be greater than min-boardsize");
    // These four values belong to the search for a scaling factor. With fix-scaling-factor they
    // are not checked, and a num-iteration of 0 is then accepted.
    if (!c.fixScalingFactor) {
        if (c.numIteration < 1 || c.numSteps < 1)
            throw std::invalid_argument(
                "num-iteration and num-steps-per-iteration must be greater than 0");
        if (c.lowerBound > c.upperBound)
            throw std::invalid_argument(
                "scaling-factor-lower-bound must be not greater than scaling-factor-upper-bound");
    }
    return job;
}

// Pads the epoch to five digits so that file names sort in epoch order: model "m" at epoch 100
// gives "m-e00100.bin". Longer numbers are kept whole, so epoch 123456 gives "m-e123456.bin".
std::string checkpointName(const std::string &model, uint64_t epoch)
{
    std::string digits = std::to_string(epoch);
    // size() is unsigned, so without this test the subtraction would wrap round for numbers of
    // more than five digits.
    if (digits.size() < 5)
        digits.insert(0, 5 - digits.size(), '0');
    return model + "-e" + digits + ".bin";
}

// Sets up the output and the datasets, then leaves control with the tuner, which calls back with
// the statistics of an epoch. Failures leave as exceptions for tuning to report; model files saved
// earlier stay on disk.
void run(const TuningJob &job)
{
    // Must come before stat.csv is opened, because an ofstream creates a file but not its
    // directory.
    ensureDirectory(job.outputDir, true);
    const std::filesystem::path dir = pathFromConsoleString(job.outputDir);

    Tuning::PackedBinaryDataset training(expandPathList(job.trainingPaths, job.extensions));
    // run owns both datasets and the tuner gets a reference and a raw pointer, which is null
    // without validation paths. Both are declared before the tuner so that they are destroyed
    // after it.
    std::unique_ptr<Tuning::PackedBinaryDataset> validation;
    if (!job.validationPaths.empty())
        validation = std::make_unique<Tuning::PackedBinaryDataset>(
            expandPathList(job.validationPaths, job.extensions));
    Tuning::Tuner tuner(training, validation.get(), job.config);

    std::ofstream stat(dir / "stat.csv");
    stat << "Epoch, ValueLoss, PolicyLoss, ValueValLoss, PolicyValLoss, Elapsed, Epochs/Sec, "
            "Timestamp\n";
    // The stream's default of six significant digits would hide small changes of the loss between
    // epochs.
    stat.precision(15);

    // Lives outside the callback and is captured by reference, so it adds up over the epochs. The
    // rate column is therefore an average since the start: epoch 10 after 4 seconds gives 2.5.
    double totalSeconds = 0;
    tuner.tune(job.epochs, [&](const Tuning::Tuner::EpochStats &s) {
        totalSeconds += s.epochSeconds;
        // Epoch 0 may take no measurable time; a rate of 0 keeps the column numeric.
        const double rate = totalSeconds > 0 ? double(s.epoch) / totalSeconds : 0.0;
        // std::endl flushes each row, so finished epochs can be read during a long run and are
        // kept if it breaks off.
        stat << s.epoch << ", " << s.trainValueLoss << ", " << s.trainMoveScoreLoss << ", "
             << s.validationValueLoss << ", " << s.validationMoveScoreLoss << ", "
             << s.epochSeconds << ", " << rate << ", " << int64_t(std::time(nullptr)) << std::endl;

        // With 250 epochs and an interval of 100, models are saved at 100, 200 and, through the
        // test below, 250. Testing the interval for 0 first also avoids a modulo by zero.
        const bool atInterval = s.epoch != 0 && job.exportInterval != 0
                                && s.epoch % job.exportInterval == 0;
        if (!atInterval && s.epoch != job.epochs)
            return;
        // The parameters and the scaling factor have to be in place before exportModel, which
        // receives nothing but the stream.
        tuner.saveParams();
        Config::setScalingFactor(s.scalingFactor);
        const std::filesystem::path path = dir / checkpointName(job.modelName, s.epoch);
        {
            const std::string cannotWrite = "can not write model file " + pathToConsoleString(path);
            std::ofstream     file(path, std::ios::binary | std::ios::trunc);
            if (!file.is_open())
                throw std::runtime_error(cannotWrite);
            Config::exportModel(file);
            // Buffered output may fail only when it is written out, for instance on a full disk,
            // so the flush is tested before the model is reported as saved.
            if (!file.flush())
                throw std::runtime_error(cannotWrite);
        }
        // The inner scope has closed the file by now, so the reported model is complete on disk.
        MESSAGEL("Model saved to " << pathToConsoleString(path));
    });
}

}  // namespace

// Two separate try blocks keep the outcomes apart: a bad argument exits with code 1, while a
// failed run returns false and leaves the next step to the caller.
bool tuning(int argc, char *argv[])
{
    // Declared outside the first try so that the second can use it.
    TuningJob job;
    try {
        job = parseArguments(argc, argv);
    }
    catch (const std::exception &e) {
        ERRORL("tuning argument: " << e.what());
        std::exit(1);
    }

    try {
        run(job);
    }
    catch (const std::exception &e) {
        ERRORL("Error occurred when tuning: " << e.what());
        return false;
    }
    return true;
}

}  // namespace Command
