#pragma once
// Errors by which a weight file says it cannot serve an evaluator. The evaluator makers catch
// the base class and move on to their next weight configuration.

#include "core/types.h"

#include <stdexcept>
#include <string>

namespace Evaluation {

class UnsupportedEvaluatorError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

class UnsupportedRuleError : public UnsupportedEvaluatorError
{
public:
    UnsupportedRuleError(Rule rule, const std::string &message)
        : UnsupportedEvaluatorError(message)
        , rule(rule)
    {}

    Rule rule;
};

class UnsupportedBoardSizeError : public UnsupportedEvaluatorError
{
public:
    UnsupportedBoardSizeError(int boardSize, const std::string &message)
        : UnsupportedEvaluatorError(message)
        , boardSize(boardSize)
    {}

    int boardSize;
};

class IncompatibleWeightFileError : public UnsupportedEvaluatorError
{
public:
    using UnsupportedEvaluatorError::UnsupportedEvaluatorError;
};

}  // namespace Evaluation
