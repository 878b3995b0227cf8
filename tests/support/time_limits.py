"""Time limits of the end-to-end scripts, for Python. Each guards against a
hang only and lies far above the time its step takes on a busy machine;
all are multiplied by NORVI_TEST_TIME_SCALE, a whole number (CTest passes
the CMake cache value of that name; 1 when unset)."""
import os


def seconds(n):
    """n seconds, scaled."""
    scale = os.environ.get("NORVI_TEST_TIME_SCALE", "1")
    return n * (int(scale) if scale.isdigit() and int(scale) > 0 else 1)
