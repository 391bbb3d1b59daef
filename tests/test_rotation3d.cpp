/*
 * Checks 3D rotation matrices built from three Euler angles or from an axis and an angle, and the
 * operations on them: products, transposes, turning a direction and finding the axis between two
 * orientations. Angles are in radians, and a direction is a longitude and a latitude, with the
 * pole at PI/2. Several operations store their result in the object they are called on, and the
 * axis search also changes its argument, so the order of calls matters.
 */
#include "polar/astro_calcul.h"
#include "polar/rotation3d.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace {
constexpr double PI = std::numbers::pi;
constexpr double DEG = PI / 180;

void expectMatrixNear(const T3DRotMatrix& a, const TARRAY33& b, double tol = 1e-12) {
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            EXPECT_NEAR(a.values()[i][j], b[i][j], tol) << i << "," << j;
}
const TARRAY33 kIdentity = {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
} // namespace

TEST(RotMatrix, CreateAndElementaryRotations) {
    T3DRotMatrix m;
    // A new matrix is all zeros, not the identity; the zero tolerance makes this check exact.
    expectMatrixNear(m, TARRAY33{}, 0);
    m.SETROTATION(0, 0, 0);
    expectMatrixNear(m, kIdentity);
    m.SETROTATIONAXE(1.1, 0.3, 0);
    expectMatrixNear(m, kIdentity);
    const double a = 0.7;
    m.SETROTATION(a, 0, 0);
    expectMatrixNear(m,
                     {{{std::cos(a), std::sin(a), 0}, {-std::sin(a), std::cos(a), 0}, {0, 0, 1}}});
}

TEST(RotMatrix, AxisFormEqualsEulerFormAboutTheThreeAxes) {
    for (double g : {-2.0, 0.3, 1.7}) {
        T3DRotMatrix axe, euler;
        axe.SETROTATIONAXE(0, PI / 2, g);
        euler.SETROTATION(g, 0, 0);
        expectMatrixNear(axe, euler.values());
        // Longitude 0, latitude 0 is the x axis, which matches the third Euler angle; longitude
        // PI/2 below is the y axis and matches the second.
        axe.SETROTATIONAXE(0, 0, g);
        euler.SETROTATION(0, 0, g);
        expectMatrixNear(axe, euler.values());
        axe.SETROTATIONAXE(PI / 2, 0, g);
        euler.SETROTATION(0, g, 0);
        expectMatrixNear(axe, euler.values());
    }
}

TEST(RotMatrix, TimesTransposeIsIdentity) {
    for (double a : {0.1, 2.5})
        for (double b : {-1.2, 0.4})
            for (double g : {0.0, 3.0}) {
                T3DRotMatrix m, t;
                m.SETROTATION(a, b, g);
                t.DUPLICATE(m);
                t.TRANSPOSITION();
                // The argument goes on the left, so m becomes R^T R. TRANSPOSITION works in place,
                // hence the separate copy in t.
                m.MULTIPLY(t);
                expectMatrixNear(m, kIdentity);
            }
}

TEST(RotMatrix, RotateAxeTurnsAboutThePole) {
    T3DRotMatrix m;
    m.SETROTATIONAXE(0, PI / 2, 0.5);
    double a, b;
    // The turn adds to the longitude: 0.2 + 0.5 = 0.7.
    m.ROTATEAXE(0.2, 0.3, a, b);
    EXPECT_NEAR(a, 0.7, 1e-12);
    EXPECT_NEAR(b, 0.3, 1e-12);
}

TEST(RotMatrix, GetRotationAxePoleCase) {
    T3DRotMatrix m1, m2;
    m1.SETROTATION(0.3, 0.4, 0.5);
    m2.SETROTATION(0.5, 0.4, 0.5);
    double a, b;
    // The orientations differ only by 0.2 in the first angle, so the axis is the pole. Longitude
    // has no meaning there; PI is the value reported.
    m1.GETROTATIONAXE(m2, a, b);
    EXPECT_NEAR(a, PI, 1e-12);
    EXPECT_NEAR(b, PI / 2, 1e-12);
}

TEST(RotMatrix, GetRotationAxeRecoversTheAxisAndChangesBothMatrices) {
    // A turn of -20 degrees about (30, 85) equals +20 about the opposite point (210, -85), yet
    // (30, 85) must come back for both signs.
    for (double angle : {20.0, -20.0}) {
        // P turns vectors right-handedly about (30, 85); S negates z.
        T3DRotMatrix p;
        p.SETROTATIONAXE(30 * DEG, 85 * DEG, angle * DEG);
        p.TRANSPOSITION();
        TARRAY33 sps = p.values();
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                if ((i == 2) != (j == 2)) sps[i][j] = -sps[i][j];
        T3DRotMatrix q; // (S P S)^T
        q.DUPLICATE(p);
        // at() counts from 1 and the arrays from 0, hence the -1; swapping i and j does the
        // transposition.
        for (int i = 1; i <= 3; ++i)
            for (int j = 1; j <= 3; ++j)
                q.at(i, j) = sps[j - 1][i - 1];
        T3DRotMatrix m1, m2;
        m1.SETROTATION(1.1, 0.6, 0.3);
        m2.DUPLICATE(q);
        m2.MULTIPLY(m1); // m2 = m1 . q
        const TARRAY33 m2Before = m2.values();
        double a, b;
        m1.GETROTATIONAXE(m2, a, b);
        EXPECT_NEAR(a / DEG, 30, 1e-9) << angle;
        EXPECT_NEAR(b / DEG, 85, 1e-9) << angle;
        for (int i = 0; i < 3; ++i) // OTHER is left transposed
            for (int j = 0; j < 3; ++j)
                EXPECT_DOUBLE_EQ(m2.values()[i][j], m2Before[j][i]);
        for (int i = 0; i < 3; ++i)
            EXPECT_DOUBLE_EQ(m1.values()[i][i], 0); // R - R^T
    }
}

TEST(RotMatrix, GetRotationAxeOfEqualOrientations) {
    T3DRotMatrix m1, m2;
    m1.SETROTATION(0.9, -0.2, 1.3);
    m2.DUPLICATE(m1);
    double a, b;
    m1.GETROTATIONAXE(m2, a, b);
    EXPECT_NEAR(a, PI, 1e-12);
    EXPECT_NEAR(b, 0, 1e-12);
}

TEST(RotMatrix, MoveAxe) {
    T3DRotMatrix m, n;
    m.SETROTATION(0.2, 0.3, 0.4);
    n.SETROTATION(0.25, 0.3, 0.4);
    double a, b;
    // The first angle grows by 0.05 from m to n, so the longitude falls from 0.7 to 0.65.
    m.MOVEAXE(n, 0.7, 0.2, a, b);
    EXPECT_NEAR(a, 0.65, 1e-12);
    EXPECT_NEAR(b, 0.2, 1e-12);
    m.SETROTATION(0.2, 0.3, 0.4);
    n.DUPLICATE(m);
    m.MOVEAXE(n, 0.7, 0.2, a, b);
    EXPECT_NEAR(a, 0.7, 1e-12);
    EXPECT_NEAR(b, 0.2, 1e-12);
}
