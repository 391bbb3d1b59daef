/*
 * Builds 3 by 3 rotations from angles in radians, combines them, and turns directions given as two
 * angles. Directions are row vectors multiplied from the left, so each matrix row is the image of
 * one coordinate axis. Several methods work in place and change their argument too, so a matrix
 * needed later must be copied first.
 */
#include "polar/rotation3d.h"

#include "polar/astro_calcul.h"

#include <cmath>
#include <numbers>
#include <utility>

// Turns about x by GAMMA, then y by BETA, then z by ALPHA.
void T3DRotMatrix::SETROTATION(double ALPHA, double BETA, double GAMMA) {
    const double sa = std::sin(ALPHA), ca = std::cos(ALPHA);
    const double sb = std::sin(BETA), cb = std::cos(BETA);
    const double sg = std::sin(GAMMA), cg = std::cos(GAMMA);
    FVALUES = {{{cb * ca, cb * sa, -sb},
                {sg * sb * ca - cg * sa, sg * sb * sa + cg * ca, sg * cb},
                {cg * sb * ca + sg * sa, cg * sb * sa - sg * ca, cg * cb}}};
}

void T3DRotMatrix::SETROTATIONAXE(double ALPHA, double BETA, double GAMMA) {
    double x, y, z;
    RADECTOCART(ALPHA, BETA, x, y, z);
    const double c = std::cos(GAMMA), s = std::sin(GAMMA), k = 1 - c;
    FVALUES = {{{k * x * x + c, k * x * y + s * z, k * x * z - s * y},
                {k * x * y - s * z, k * y * y + c, k * y * z + s * x},
                {k * x * z + s * y, k * y * z - s * x, k * z * z + c}}};
}

// For a pure rotation the transpose is the inverse, which the methods below use to undo an
// orientation.
void T3DRotMatrix::TRANSPOSITION() {
    std::swap(FVALUES[0][1], FVALUES[1][0]);
    std::swap(FVALUES[0][2], FVALUES[2][0]);
    std::swap(FVALUES[1][2], FVALUES[2][1]);
}

void T3DRotMatrix::DUPLICATE(const T3DRotMatrix& OTHER) {
    FVALUES = OTHER.FVALUES;
}

// The result is OTHER times the old matrix: a direction goes through OTHER first. BUFFER keeps the
// old values while the rows are overwritten.
void T3DRotMatrix::MULTIPLY(const T3DRotMatrix& OTHER) {
    const TARRAY33 BUFFER = FVALUES;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            double sum = 0;
            for (int k = 0; k < 3; ++k)
                sum += OTHER.FVALUES[i][k] * BUFFER[k][j];
            FVALUES[i][j] = sum;
        }
}

void T3DRotMatrix::SUBSTRACT(const T3DRotMatrix& OTHER) {
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            FVALUES[i][j] -= OTHER.FVALUES[i][j];
}

// Finds the axis of the turn left after undoing OTHER. Leaves OTHER transposed and this matrix
// holding a difference, no longer a rotation. The turn must not be 0 or 180 degrees, where that
// difference vanishes.
void T3DRotMatrix::GETROTATIONAXE(T3DRotMatrix& OTHER, double& ALPHA, double& BETA) {
    T3DRotMatrix TRANS;
    OTHER.TRANSPOSITION();
    MULTIPLY(OTHER);
    TRANS.DUPLICATE(*this);
    TRANS.TRANSPOSITION();
    SUBSTRACT(TRANS);
    // Subtracting the transpose leaves 2 sin(angle) times the axis's x, y and z in these cells.
    double A = at(2, 3), B = at(3, 1), C = at(1, 2);
    // An axis has two opposite directions; the one with z not negative is kept.
    if (C < 0) {
        A = -A;
        B = -B;
        C = -C;
    }
    CARTTORADEC(A, B, C, ALPHA, BETA);
    ALPHA = ALPHA + std::numbers::pi;
}

void T3DRotMatrix::ROTATEAXE(double OLD_ALPHA, double OLD_BETA, double& ALPHA, double& BETA) const {
    double OLD_X, OLD_Y, OLD_Z;
    RADECTOCART(OLD_ALPHA, OLD_BETA, OLD_X, OLD_Y, OLD_Z);
    const double X = OLD_X * at(1, 1) + OLD_Y * at(2, 1) + OLD_Z * at(3, 1);
    const double Y = OLD_X * at(1, 2) + OLD_Y * at(2, 2) + OLD_Z * at(3, 2);
    const double Z = OLD_X * at(1, 3) + OLD_Y * at(2, 3) + OLD_Z * at(3, 3);
    CARTTORADEC(X, Y, Z, ALPHA, BETA);
}

// Undoes NEWORIENTATION, then applies this matrix's old rotation. Both matrices are changed, so a
// repeated call needs them set again.
void T3DRotMatrix::MOVEAXE(T3DRotMatrix& NEWORIENTATION, double OLD_ALPHA, double OLD_BETA,
                           double& ALPHA, double& BETA) {
    NEWORIENTATION.TRANSPOSITION();
    MULTIPLY(NEWORIENTATION);
    ROTATEAXE(OLD_ALPHA, OLD_BETA, ALPHA, BETA);
}
