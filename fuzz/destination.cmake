# SPDX-License-Identifier: Apache-2.0
# Address classification and composer judgement; seeds in corpus/destination_fuzz.
pb_fuzz(destination_fuzz DestinationFuzz.cpp)
