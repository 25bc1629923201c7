"""Single values and scans against the simulated card's documented signals,
in this interpreter."""

import time

import numpy as np
import pytest

import zk583
import signals


@pytest.fixture(scope="module")
def card():
    with zk583.open() as opened:
        if not opened.simulated:
            pytest.skip("the values are the simulated card's")
        yield opened


@pytest.mark.parametrize("channel, volts", [(2, 5.0), (3, -2.5), (4, 0.0), (5, 1.0), (14, 9.5)],
                         ids=["ch2 +5 V", "ch3 -2.5 V", "ch4 ground", "ch5 +1 V", "ch14 +9.5 V"])
def test_references_single_shot(card, channel, volts):
    # One step of the -10..+10 V range is 4.88 mV.
    assert card.analog_in(channel) == pytest.approx(volts, abs=0.0049)
    assert card.analog_in(channel, volts=False) == signals.raw_of(volts * 1000)


@pytest.mark.parametrize("word", [0x0000, 0xFFFF, 0x5AA5, 0x0001, 0x8000], ids=hex)
def test_digital_out_reads_back_on_digital_in(card, word):
    card.digital_out(word)
    assert card.digital_in() == word


@pytest.mark.parametrize("output, volts, range_code", [
    (0, 5.0, 3), (1, -2.5, 3), (0, 0.0, 2), (1, 4.0, 1), (0, -10.0, 3),
], ids=["out0 +5 V", "out1 -2.5 V", "out0 0 V in +-5 V", "out1 +4 V in 0..10 V", "out0 -10 V"])
def test_analog_outputs_loop_back_to_channels_0_and_1(card, output, volts, range_code):
    code = card.analog_out(output, volts, range_code=range_code)
    low, high = {1: (0, 10), 2: (-5, 5), 3: (-10, 10)}[range_code]
    set_volts = low + code * (high - low) / 4095
    assert set_volts == pytest.approx(volts, abs=(high - low) / 4095)
    # Single-shot, and in a scan of channels 0 and 1.
    assert card.analog_in(output, volts=False) == signals.raw_of(set_volts * 1000)
    outputs = [0.0, 0.0]
    outputs[output] = set_volts
    with card.scan(channels=range(0, 2), rate=100_000) as scan:
        block = scan.read(500)
    assert np.all(block[:, output] == signals.raw_of(set_volts * 1000))
    card.reset_analog_outputs()


def test_a_scan_of_all_channels_follows_the_signals_in_codes_and_volts(card):
    channels = range(16)
    with card.scan(channels=channels, rate=100_000) as scan:
        assert (scan.rate, scan.channels) == (6250.0, tuple(channels))
        raw = scan.read(4096)                     # one whole pattern period
        volts = scan.read(4096, volts=True)       # the next one: the same values
        assert (raw.dtype, raw.shape, volts.dtype, volts.shape) == (np.int32, (4096, 16), np.float64, (4096, 16))
    signals.check(raw, channels, 100_000, 0)
    signals.check(raw, channels, 100_000, 4096)
    assert np.array_equal(volts, signals.volts_of(raw))
    assert np.all(raw[:, 2] == signals.raw_of(5000)) and np.all(raw[:, 3] == signals.raw_of(-2500))
    # Channel 11: +3 V for the first half of each of its 16 periods, -3 V after.
    square = raw[:, 11]
    assert sorted(set(square.tolist())) == sorted(signals.raw_of([-3000, 3000]).tolist())
    assert np.all(square[:128] == signals.raw_of(3000)) and np.all(square[128:256] == signals.raw_of(-3000))
    # Channel 13: +2 V ± 0.5 V, 4 whole cycles in the period: its mean is 2 V.
    assert volts[:, 13].mean() == pytest.approx(2.0, abs=0.005)
    assert volts[:, 13].max() == pytest.approx(2.5, abs=0.005)


def test_counter_counts_pulse_output_0(card):
    card.counter_start(10)
    assert card.counter_read() == (10, pytest.approx(0, abs=0.01), False)
    card.pulse_train(0, 20_000, 10)               # ten pulses at 20 kHz: done in 0.5 ms
    deadline = time.monotonic() + 10
    while not card.counter_read()[2]:
        assert time.monotonic() < deadline, card.counter_read()
    count, seconds, finished = card.counter_read()
    assert (count, finished) == (0, True)
    # The tenth rising edge comes 9 periods after the train's start, which
    # comes after the counter's.
    assert 9 / 20_000 <= seconds < 1
    assert card.counter_read()[1] == seconds       # the time stays at the last edge
    # The train stops by itself at the end of its tenth period.
    while card.pulse_running(0):
        assert time.monotonic() < deadline


def test_pulse_output_runs_until_stopped(card):
    card.pulse_start(1, 1000, duty=0.25)
    assert card.pulse_running(1)
    card.pulse_update(1, 2000, duty=0.5)
    assert card.pulse_running(1)
    card.pulse_stop(1)
    assert not card.pulse_running(1)


def test_eeprom_keeps_what_was_written(card):
    block = bytes(range(32))
    card.eeprom_write(block)
    assert card.eeprom_read() == block
    card.eeprom_write(b"\xff" * 32)
    assert card.eeprom_read() == b"\xff" * 32
