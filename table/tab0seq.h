// tab0seq: events, procedures and sequences.
#pragma once
