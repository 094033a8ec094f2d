#include "zarku/src/subs/boys.h"

#include <cmath>

namespace zarku {

void fmt(int M, double T, double* F) {
    if (M < 0)
        return;
    const double E = std::exp(-T);
    const double X = 1.0 / T; // infinite at T = 0; only read on the paths with T > 1e-4

    double f0;
    if (T > 5.0) {
        double c;
        if (T > 15.0) {
            if (T > 33.0)
                c = 0.0;
            else
                c = ((0.1962326414943 * X - 0.4969524146449) * X - 6.0156581186481e-05) * E;
        } else if (T > 10.0) {
            c = (((0.22991849164985 - 0.18784686463512 * X) * X - 0.49893752514047) * X -
                 2.1916512131607e-05) *
                E;
        } else {
            c = ((((((0.46897511375022 * X - 0.69955602298985) * X + 0.53689283271887) * X -
                    0.32883030418398) *
                       X +
                   0.24645596956002) *
                      X -
                  0.49984072848436) *
                     X -
                 3.1501078774085e-06) *
                E;
        }
        f0 = std::sqrt(0.7853981633974483 * X) + c;
    } else if (T > 1.0) {
        double p;
        if (T > 3.0) {
            const double y = T - 4.0;
            p = ((((((((((3.24031041623823e-10 - 2.62453564772299e-11 * y) * y -
                         3.614965656163e-09) *
                            y +
                        3.760256799971e-08) *
                           y -
                       3.553558319675e-07) *
                          y +
                      3.022556449731e-06) *
                         y -
                     2.290098979647e-05) *
                        y +
                    0.0001526537461148) *
                       y -
                   0.000881947375894379) *
                      y +
                  0.00433207949514611) *
                     y -
                 0.0175257821619926) *
                    y +
                0.0528406320615584;
        } else {
            const double y = T - 2.0;
            p = y * ((((((((((1.96215250865776e-09 - 1.61702782425558e-10 * y) * y -
                             2.14234468198419e-08) *
                                y +
                            2.17216556336318e-07) *
                               y -
                           1.98850171329371e-06) *
                              y +
                          1.62429321438911e-05) *
                             y -
                         0.000116740298039895) *
                            y +
                        0.000724888732052332) *
                           y -
                       0.00379490003707156) *
                          y +
                      0.0161723488664661) *
                         y -
                     0.0529428148329736) +
                0.115702180856167;
        }
        f0 = p * (2.0 * T) + E;
    } else if (T > 0.1 || (T > 1.0e-4 && M <= 3)) {
        const double p =
            ((((((((1.21222603512827e-06 - 8.36313918003957e-08 * T) * T - 1.15662609053481e-05) *
                      T +
                  9.25197374512647e-05) *
                     T -
                 0.000640994113129432) *
                    T +
                0.00378787044215009) *
                   T -
               0.0185185172458485) *
                  T +
              0.0714285713298222) *
                 T -
             0.199999999997023) *
                T +
            0.333333333333318;
        f0 = p * (2.0 * T) + E;
    } else {
        // Downward recursion is stable, so the crude top order costs little below it.
        F[M] = (1.0 - T) / static_cast<double>(2 * M + 1);
        for (int k = M; k >= 1; --k)
            F[k - 1] = (F[k] * (2.0 * T) + E) / static_cast<double>(2 * k - 1);
        return;
    }

    // (a * 0.5) * X == a * (0.5 * X) bit for bit (halving is exact), with one multiply fewer
    // on the dependency chain.
    const double half_x = 0.5 * X;
    F[0] = f0;
    for (int k = 1; k <= M; ++k)
        F[k] = (static_cast<double>(2 * k - 1) * F[k - 1] - E) * half_x;
}

} // namespace zarku
