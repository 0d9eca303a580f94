#pragma once
// AdamW with decoupled weight decay: the decay is scaled by the learning rate and applied to the
// parameter itself, never folded into the gradient.

#include <cmath>
#include <cstdint>
#include <vector>

namespace Tuning {

template <typename T>
class AdamWOptimizer
{
public:
    AdamWOptimizer(uint64_t n, T learningRate, T weightDecay, T beta1, T beta2, T epsilon)
        : m(n, T(0))
        , v(n, T(0))
        , lr(learningRate)
        , lambda(weightDecay)
        , beta1(beta1)
        , beta2(beta2)
        , eps(epsilon)
        , t(0)
    {}

    void step(std::vector<T> &theta, const std::vector<T> &g)
    {
        t += 1;
        const T c1 = T(1) - std::pow(beta1, t);
        const T c2 = T(1) - std::pow(beta2, t);
        for (size_t i = 0; i < m.size(); i++) {
            m[i]        = std::fma(beta1, m[i], (T(1) - beta1) * g[i]);
            v[i]        = std::fma(beta2, v[i], g[i] * ((T(1) - beta2) * g[i]));
            const T mh  = m[i] / c1;
            const T vh  = v[i] / c2;
            theta[i]    = std::fma(-lr, std::fma(lambda, theta[i], mh / (std::sqrt(vh) + eps)), theta[i]);
        }
    }

    T learningRate() const { return lr; }

private:
    std::vector<T> m, v;
    T              lr, lambda, beta1, beta2, eps;
    T              t;
};

}  // namespace Tuning
