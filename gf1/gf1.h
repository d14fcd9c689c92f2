// GF1 sound driver: register-level access to the GF1 chip of the card,
// through port accesses only. The driver's inner steps are in
// gf1_internal.h.
#pragma once

#include <stdint.h>

// The card's base I/O port, 0x210 to 0x280, or 0 when no card answered.
// Written only by Gf1Detect.
extern uint16_t gf1Base;

// The driver's start-up: runs Gf1Detect. Called once before the player's.
void Gf1StartUp();

// Seven reads of the fixed port 0x300.
void Gf1Delay();
// Stores one byte at a card-memory address (bits 24 to 31 ignored).
void Gf1Poke(uint32_t address, uint8_t value);
// Reads one byte of card memory.
uint8_t Gf1Peek(uint32_t address);

// Resets the chip into its silent state with 14 active voices.
void Gf1Reset();

void Gf1StopVoice(uint8_t voice);
void Gf1SetVolume(uint8_t voice, uint16_t volume);
void Gf1SetPan(uint8_t voice, uint8_t pan);
void Gf1SetFrequency(uint8_t voice, uint16_t frequency);
void Gf1StartVoice(uint8_t voice, uint8_t mode, uint32_t position, uint32_t loopStart,
                   uint32_t loopEnd);
void Gf1EnableLoop(uint8_t voice);
