#include "script/util/Angle.h"

#include <gtest/gtest.h>

#include <cmath>

namespace nu = norvi::util;

namespace {

TEST(Angle, ConstantsAreTheSinglePrecisionValues) {
  EXPECT_EQ(double(float(M_PI)), nu::PiF);
  EXPECT_NE(M_PI, nu::PiF);
  EXPECT_EQ(double(57.295776f), nu::DegPerRad);
  EXPECT_NE(double(float(180.0 / M_PI)), nu::DegPerRad);
}

// Values as scripts see them (rounded to float), where the engine's results
// are known: the single-precision pi leaves small errors at the axes.
TEST(Angle, SinCosAtTheAxes) {
  struct Row {
    double degrees;
    float sin, cos;
  } const rows[] = {
      {0, -1.0f, -4.371139e-8f},  {90, 0.0f, 1.0f},          {180, 1.0f, -4.371139e-8f},
      {270, -8.742278e-8f, -1.0f}, {-90, 8.742278e-8f, -1.0f},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(r.sin, float(nu::Sin(r.degrees))) << "Sin " << r.degrees;
    EXPECT_EQ(r.cos, float(nu::Cos(r.degrees))) << "Cos " << r.degrees;
  }
  // Direction 90 is the one exact point: a - 90 is 0.
  EXPECT_EQ(0.0, nu::Sin(90));
  EXPECT_EQ(1.0, nu::Cos(90));
}

// Away from the axes the results are the ordinary trigonometry of a - 90
// degrees up to pi's single-precision error, for any turn count.
TEST(Angle, SinCosFollowTheScreenConvention) {
  const double angles[] = {0, 30, 45, 135, 200, 359, 360, 720 + 45, -45, -400, 1e4};
  for (double a : angles) {
    double r = (a - 90.0) * M_PI / 180.0;
    double tol = 1e-7 * (1.0 + std::fabs(a) / 90.0);
    EXPECT_NEAR(std::sin(r), nu::Sin(a), tol) << a;
    EXPECT_NEAR(std::cos(r), nu::Cos(a), tol) << a;
  }
  // Direction 0 is up (0, -1), 90 right, 180 down, 270 left.
  EXPECT_NEAR(-1.0, nu::Sin(0), 1e-12);
  EXPECT_NEAR(1.0, nu::Cos(90), 1e-12);
  EXPECT_NEAR(1.0, nu::Sin(180), 1e-12);
  EXPECT_NEAR(-1.0, nu::Cos(270), 1e-12);
  // A whole turn lands on the same direction.
  EXPECT_NEAR(nu::Sin(37), nu::Sin(37 + 360), 1e-6);
  EXPECT_NEAR(nu::Cos(37), nu::Cos(37 - 360), 1e-6);
}

TEST(Angle, RadianDegreeConversions) {
  EXPECT_EQ(3.1415927f, float(nu::ConvertToRadian(180)));
  EXPECT_EQ(0.0, nu::ConvertToRadian(0));
  EXPECT_NEAR(-M_PI / 2, nu::ConvertToRadian(-90), 1e-7);

  // The script passes 3.1415927 as a Float.
  double deg = nu::ConvertToDegree(double(3.1415927f));
  EXPECT_NEAR(179.999995125836, deg, 1e-9);
  EXPECT_EQ(180.0f, float(deg));
  EXPECT_EQ(0.0, nu::ConvertToDegree(0));
  EXPECT_EQ(57.2957763671875, nu::ConvertToDegree(1));
}

// The multiply comes before the divide: 1e308 * pi overflows.
TEST(Angle, ConvertToRadianMultipliesFirst) {
  EXPECT_TRUE(std::isinf(nu::ConvertToRadian(1e308)));
}

} // namespace
