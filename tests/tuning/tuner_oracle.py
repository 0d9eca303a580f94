#!/usr/bin/python3
"""Reference values for tuner_math_test.cpp: AdamW steps and the tuner's per-entry losses and
gradients, written with numpy straight from the formulas. The test runs it and reads one line
per case: a key, a colon, then the numbers."""
import numpy as np

np.set_printoptions(precision=17)

def out(key, *numbers):
    print(key + ":", " ".join(repr(float(x)) for x in numbers))

def adamw():
    theta = np.array([0.5, -1.0, 2.0])
    m = np.zeros(3); v = np.zeros(3)
    lr, wd, b1, b2, eps = 0.01, 0.1, 0.9, 0.999, 1e-8
    grads = [[0.2, -0.5, 0.0], [0.1, 0.3, -0.4], [-0.3, 0.0, 1.0]]
    for t, g in enumerate(grads, 1):
        g = np.array(g)
        m = b1 * m + (1 - b1) * g
        v = b2 * v + (1 - b2) * g * g
        mh = m / (1 - b1 ** t); vh = v / (1 - b2 ** t)
        theta = theta - lr * (wd * theta + mh / (np.sqrt(vh) + eps))
        out("adamw step %d" % t, *theta)

# Value model: features (index, weight) over theta.
VF = [(0, 8), (1, -4), (2, 4)]
TH = np.array([10.0, 20.0, -30.0])
K = 0.005

def value(t, loss, recompute=True, ev=150):
    z = sum(w * TH[i] for i, w in VF)
    p = 1 / (1 + np.exp(K * (-0.25 * z))) if recompute else 1 / (1 + np.exp(-ev * K))
    if loss == "L1": l = abs(t - p); e = np.sign(p - t)
    elif loss == "L2": l = (t - p) ** 2; e = 2 * (p - t)
    else:
        l = 0.5 * ((t * np.log(t + 1e-8) + (1 - t) * np.log(1.00000001 - t)) - (t * np.log(p) + (1 - t) * np.log(1 - p)))
        e = (p - t) / (p * (1 - p))
    c = K * p * (1 - p) * e
    g = np.zeros(3)
    for i, w in VF: g[i] += c * w
    return l, g

def moves(theta, best, feats, gamma):
    s = {mv: (w1 * theta[p1] + w2 * theta[p2]) * 0.25 for mv, w1, p1, w2, p2 in feats}
    M = max(s.values())
    e = {mv: np.exp(x - M) for mv, x in s.items()}
    S = sum(e.values())
    d = s[best] - M
    loss = (1 - np.exp(d) / S) ** gamma * (np.log(S) - d)
    P = e[best] / S
    f = min(max(P, 1e-6), 0.999999)
    lnP = d - np.log(S)
    D = (1 - P) ** gamma * (1 + gamma * (f / (f - 1)) * lnP)
    G = np.zeros(len(theta))
    for mv, w1, p1, w2, p2 in feats:
        g = P - 1 if mv == best else e[mv] / S
        G[p1] += D * g * w1; G[p2] += D * g * w2
    return loss, G

adamw()
for t in (1.0, 0.5, 0.0):
    for loss in ("L1", "L2", "BCE"):
        l, g = value(t, loss)
        out("value %s %s" % (t, loss), l, *g)
    out("stored BCE %s" % t, value(t, "BCE", False)[0])

MS = np.array([0.5, -0.2, 1.0, 0.3, -0.7, 0.1])
FEATS = [(100, 4, 0, 4, 1), (200, 4, 2, 4, 3), (300, 4, 4, 4, 5)]
for gamma in (0.0, 2.0):
    l, g = moves(MS, 200, FEATS, gamma)
    out("moves %s" % gamma, l, *g)
FAR = np.array([20.0, 0.0, -1.0, 0.0, 18.0, 0.0])
l, g = moves(FAR, 200, FEATS, 2.0)
out("far", l, *g)
