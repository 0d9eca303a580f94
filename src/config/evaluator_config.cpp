#include "config/evaluator_config.h"

#include "core/config.h"
#include "util/output.h"

#include "config/toml.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <string_view>

namespace Config {

namespace {

constexpr std::string_view EvaluatorTypes[] = {"mix6nnue", "mix6qnnue", "mix7nnue", "nnuev2"};

double readReal(const cpptoml::table &t, const char *key, double fallback)
{
    return t.get_as<double>(key).value_or(fallback);
}

}  // namespace

void readEvaluator(const cpptoml::table &t)
{
    auto type    = t.get_as<std::string>("type");
    auto weights = t.get_table_array("weights");
    if (!type || !weights || weights->get().empty())
        return;
    if (std::find(std::begin(EvaluatorTypes), std::end(EvaluatorTypes), *type)
        == std::end(EvaluatorTypes))
        throw std::runtime_error("unsupported evaluator type");

    EvaluatorWlrMateValue       = readReal(t, "wlr_mate_value", 0.995);
    EvaluatorMarginWinLossScale = readReal(t, "margin_winloss_scale", 1.0);
    EvaluatorMarginWinLossExp   = readReal(t, "margin_winloss_exp", 3.0);
    EvaluatorMarginScale        = readReal(t, "margin_scale", 360.0);
    EvaluatorDrawBlackWinRate   = std::clamp(readReal(t, "draw_black_winrate", 0.5), 0.0, 1.0);
    EvaluatorDrawRatio          = std::clamp(readReal(t, "draw_ratio", 1.0), 0.0, 1.0);

    // Searches run on the classic evaluation until the network evaluators are linked in.
    ERRORL("Evaluator " << *type
                        << " failed to initialized: network evaluators are not available in this "
                           "build");
}

}  // namespace Config
