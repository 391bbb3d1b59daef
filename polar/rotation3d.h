// 3 x 3 rotation matrix on the equatorial Cartesian frame.
#pragma once

#include <array>

using TARRAY33 = std::array<std::array<double, 3>, 3>;

class T3DRotMatrix {
  public:
    T3DRotMatrix() = default; // the zero matrix, as CREATE makes it
    virtual ~T3DRotMatrix() = default;

    void SETROTATION(double ALPHA, double BETA, double GAMMA);
    void SETROTATIONAXE(double ALPHA, double BETA, double GAMMA);
    void TRANSPOSITION();
    void DUPLICATE(const T3DRotMatrix& OTHER);
    void MULTIPLY(const T3DRotMatrix& OTHER);
    void SUBSTRACT(const T3DRotMatrix& OTHER);
    // Axis of the rotation between this matrix and OTHER; leaves OTHER
    // transposed and this matrix holding R - R^T.
    void GETROTATIONAXE(T3DRotMatrix& OTHER, double& ALPHA, double& BETA);
    void ROTATEAXE(double OLD_ALPHA, double OLD_BETA, double& ALPHA, double& BETA) const;
    // Carries a direction to NEWORIENTATION; leaves NEWORIENTATION transposed
    // and this matrix holding N^T . M.
    void MOVEAXE(T3DRotMatrix& NEWORIENTATION, double OLD_ALPHA, double OLD_BETA, double& ALPHA,
                 double& BETA);

    // Entry of row i, column j, counted from 1.
    double at(int i, int j) const { return FVALUES[i - 1][j - 1]; }
    double& at(int i, int j) { return FVALUES[i - 1][j - 1]; }
    const TARRAY33& values() const { return FVALUES; }

  private:
    TARRAY33 FVALUES{};
};
