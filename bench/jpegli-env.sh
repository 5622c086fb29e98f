# Sourced by bench/calibrate-jpegli.sh and bench/frontier.sh: builds or
# finds what they measure with, each cached outside the clone, and sets
# photos (the photo set's folder), metrics (the SSIMULACRA2 and Butteraugli
# prefix) and tools (the folder of jpegli-encode, built natively against
# scripts/build-jpegli.sh's prefix in build/bench-tools).
photos=$(bench/photos.sh | tail -n 1)
metrics=$(bench/build-metrics.sh | tail -n 1)
jpegli=$(scripts/build-jpegli.sh | tail -n 1)
tools=$PWD/build/bench-tools
command -v cjpeg >/dev/null || apt-get install -y -qq libjpeg-turbo-progs >/dev/null
command -v pngtopnm >/dev/null || apt-get install -y -qq netpbm >/dev/null
cmake -S bench/tools -B "$tools" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DDROPSHRINK_JPEGLI="$jpegli" >/dev/null
cmake --build "$tools" >/dev/null
