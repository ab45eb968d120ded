"""pip install ./python (offline: pip install --no-build-isolation ./python):
builds the project with CMake (the tests and benchmarks left out) for the
interpreter running pip, and packages the staged folder fxhost/: the
module, libwin16, the plug-ins and the fxhost program, which find one
another through run paths relative to themselves."""

import os
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)
NATIVE = ("_fxhost", "libwin16.so", "fxhost", ".so")
# setup.cfg keeps the build folders in SOURCE/build/python-pip, out of the
# source tree.
os.makedirs(os.path.join(SOURCE, "build", "python-pip"), exist_ok=True)


class CMakeBuild(build_ext):
    def build_extension(self, extension):
        build = os.path.abspath(os.path.join(self.build_temp, "cmake"))
        subprocess.check_call(["cmake", "-S", SOURCE, "-B", build, "-DCMAKE_BUILD_TYPE=Release",
                               "-DFX_BUILD_TESTS=OFF", "-DFX_BUILD_BENCH=OFF",
                               f"-DPython3_EXECUTABLE={sys.executable}"])
        subprocess.check_call(["cmake", "--build", build, "--target", "fxhost_python", "-j",
                               str(os.cpu_count() or 2)])
        stage = os.path.join(build, "python", "fxhost")
        target = os.path.dirname(os.path.abspath(self.get_ext_fullpath(extension.name)))
        os.makedirs(target, exist_ok=True)
        for name in os.listdir(stage):
            if name.startswith(NATIVE[:3]) or name.endswith(NATIVE[3]):
                shutil.copy2(os.path.join(stage, name), os.path.join(target, name))


setup(
    name="fxhost",
    version="0.1.0",
    description="Image-effect plug-ins (Polar To Rectangular and others) on NumPy arrays, files and Dask",
    packages=["fxhost"],
    package_data={"fxhost": ["*.pyi", "py.typed"]},
    ext_modules=[Extension("fxhost._fxhost", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
    python_requires=">=3.9",
    install_requires=["numpy"],
    extras_require={"dask": ["dask[array]", "distributed"]},
    zip_safe=False,
)
