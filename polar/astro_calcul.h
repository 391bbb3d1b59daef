// Sky mathematics shared by the tools: angle texts, precession, sidereal
// time, mount-axis corrections and Cartesian conversions. Angles in radians.
#pragma once

#include <string>

std::string RATOSTR(double RA);
std::string DECTOSTR(double DEC);
// An R.A. in [0, 2 pi): precession can take it across 0h.
double normalizedRa(double ra);

void J2000TOJNOW(double RA2000, double DEC2000, double JNOW, double& RANOW, double& DECNOW);

// The inverse of J2000TOJNOW: the J2000 position that precesses to the given
// position of date (to well under an arc-second).
void jnowToJ2000(double RANOW, double DECNOW, double JNOW, double& RA2000, double& DEC2000);

// Local sidereal time (fraction of a turn) for a local clock date-time; uses
// the offset from UTC in force at that date-time.
double LOCALSIDEREALTIME(double WHEN, double LONGITUDE);
// Same with the offset given in minutes (local minus UTC).
double localSiderealTimeWithOffset(double WHEN, double LONGITUDE, int utcOffsetMinutes);

void CORRECTION(double RA, double DEC, double LATITUDE, double LST, double& AZIMUTH,
                double& ELEVATION);
void RADECTOCART(double RA, double DEC, double& X, double& Y, double& Z);
void CARTTORADEC(double X, double Y, double Z, double& RA, double& DEC);

void ADJUSTSIGHT(double CURRENTRA, double CURRENTDEC, double AZCORRECTION, double ELECORRECTION,
                 double LATITUDE, double LST, double& TARGETRA, double& TARGETDEC);
