/*
 * Draws the logon prompts and the advertisement as fixed sequences of DoorKit writes. ShowDesign
 * picks a prompt by number: the first three are rows of one table drawn by a common routine, and
 * the others have a function each. Lines are assembled by Cat from coloured fragments and the logo
 * rows of the header. Nothing here reads the answer; ShowAdvertisement does wait, in the kit's
 * pause.
 */
#include "core/designs.h"

#include <cassert>
#include <string>

namespace core {

namespace {

// Returns an owning string. Passed straight to a kit call, or nested in another Cat, the temporary
// lives until that full statement ends, so the views made from it stay valid during the call.
std::string Cat(std::string_view a, std::string_view b, std::string_view c) {
  std::string s;
  s.reserve(a.size() + b.size() + c.size());
  s.append(a).append(b).append(c);
  return s;
}

// Designs 1 to 3 share one shape: the logo's two rows framed by colour codes,
// then the prompt line written in two pieces.
struct LogoDesign {
  // Each "before" text ends with the colour code the logo row is drawn in, and each "after" text
  // ends by setting @X07.
  std::string_view row1_before, row1_after;
  std::string_view row2_before, row2_after;
  std::string_view prompt, prompt_end;
};

constexpr LogoDesign kLogoDesigns[] = {
    {"              @X04 @X0F    @X02", "@X03 @X07",  //
     "@X0F            @X04 @X0F @X02 _@X0F   @X02", "@X03 @X0F @X02_ @X07",
     "@X0F            @X04 @X0F @X02//@X0F @X03hOPGATE @X02[@X06yES@X02/@X06nO@X02]@X03                   ",
     "    @X0F @X02\\\\@X07"},
    {"            @X0F       @X03", " @X07",  //
     "          @X04 @X07  @X0F @X02 _@X0F   @X03", " @X0F @X02_ @X07",
     "           @X04 @X07 @X0F @X02//@X0F @X06hOPGATE@X07 @X02[@X07yES@X02/@X07nO@X02]@X07 @X06                 ",
     "     @X0F @X02\\\\@X07"},
    {"            @X0F      @X04 @X85", "@X03 @X07",  //
     "            @X0F @X04 @X02 _@X0F  @X04 @X85", "@X04 @X0F @X02_ @X07",
     "            @X04 @X0F @X02//@X0F @X06hOPGATE @X02[@X07yES@X02/@X07nO@X02]@X06                  ",
     "     @X0F @X02\\\\@X07"},
};

void LogoDesignShow(DoorKit& k, const LogoDesign& d) {
  // Ends the current line first, so that the drawing starts at the left edge.
  k.DoorWriteRawLn("");
  k.DoorWriteLn(Cat(d.row1_before, kLogoRow1, d.row1_after));
  k.DoorWriteLn(Cat(d.row2_before, kLogoRow2, d.row2_after));
  k.DoorWrite(d.prompt);
  k.DoorWrite(d.prompt_end);
}

void Design4(DoorKit& k) {
  k.DoorWriteRawLn("");
  k.DoorWriteLn("@X07     @X06_/\\_@X07                                                             @X06_/\\_@X07");
  k.DoorWrite(
      "     @X06\\__/@X07 @X05                           hOPGATE v1.0,@X02 fAST lOGIN @X12[@X1Fy@X12/@X1FN@X12]");
  // Completes the row begun by the previous write and sends no line end, so the cursor stays right
  // of the second picture.
  k.DoorWrite("@X02? @X07 @X06\\__/@X07");
}

void Design5(DoorKit& k) {
  k.DoorWriteRawLn("");
  k.DoorWriteLn("@X07      _____");
  k.DoorWriteLn("    __\\___/@X06 @X07");
  k.DoorWrite(
      "  @X03.--@X06( @X01-@X06 @X01- @X06)@X03-@X07-@X03-@X07-@X03-@X07-@X03-@X07-@X03-@X07-@X03------------------");
  k.DoorWriteLn("----------------------------------.@X07");
  k.DoorWrite(
      "  @X03|@X07  @X06| `-' |@X07  @X05                          hOPGATE v1.0,@X02 fAST lOGIN @X12[@X1Fy@X12/");
  // Closes the row that holds the question. The bottom border still follows with its own line end,
  // so this design leaves the cursor on the row below the box.
  k.DoorWriteLn("@X1FN@X12]@X02?@X07   @X03|@X07");
  // The \xF7 escape stops at the '@', which is not a hex digit; the byte is the CP437 sign shown
  // as U+2248.
  k.DoorWriteLn(
      "  @X03`--@X06`--@X04\xF7@X06--'@X03--------------------------------------------------------------'@X07");
}

void Design6(DoorKit& k) { k.DoorWrite("@X15      @X05 [@X06hOPGATE v1.0@X05] (@X02y@X05/@X02N@X05)@X07"); }

void Design7(DoorKit& k) { k.DoorWrite("@X05Hopgate v1.0@X02 [@X05y@X02/@X05N@X02]@X07"); }

void Design8(DoorKit& k) {
  k.DoorWriteLn("@X13                  @X07");
  k.DoorWrite("@X02Hopgate (@X05y@X02/@X05N@X02):@X07");
}

void Design9(DoorKit& k) {
  k.DoorWriteLn("@X03                  @X07");
  k.DoorWrite("@X13HOPGATE (y/N):@X07");
}

}  // namespace

void ShowDesign(DoorKit& kit, int design) {
  switch (design) {
    case 1:
    case 2:
    // The table starts at 0, so design 3 uses entry 2.
    case 3: LogoDesignShow(kit, kLogoDesigns[design - 1]); break;
    case 4: Design4(kit); break;
    case 5: Design5(kit); break;
    case 6: Design6(kit); break;
    case 7: Design7(kit); break;
    case 8: Design8(kit); break;
    case 9: Design9(kit); break;
    // A string literal is a non-null pointer, so negating it gives false and the assertion reports
    // the text.
    default: assert(!"design number out of range");
  }
}

void ShowAdvertisement(DoorKit& kit) {
  // The left margin and border colour shared by the box lines below the first.
  const std::string_view bar = "@X0F             @X02";
  kit.DoorWriteLn("@CLS@@X0F             @X02  _ @X0F                                       @X02 _  @X07");
  kit.DoorWriteLn(Cat(bar, ".// @X06hOPGATE v1.0                           @X02 \\\\.", "@X07"));
  kit.DoorWriteLn(Cat(bar, "|--------------------.------------------------|", ""));
  // The inside must fill 45 columns: 20 for the label, a divider, a blank, 22 of logo and a
  // closing blank. Colour codes take no columns.
  kit.DoorWriteLn(Cat(bar, "|@X13  commercial break  @X02|@X0F @X05", Cat(kAdLogoRow1, "@X02 |@X07", "")));
  kit.DoorWriteLn(Cat(bar, "|--------------------' @X05", Cat(kAdLogoRow2, "@X02 |@X07", "")));
  kit.DoorWriteLn(Cat(bar, "|---------------------------------------------|@X07", ""));
  // Each text must be kAdTextWidth columns wide, or the right border shifts.
  for (std::string_view line : kAdText) kit.DoorWriteLn(Cat(bar, "|@X03", Cat(line, "@X02|@X07", "")));
  kit.DoorWriteLn(Cat(bar, "`---------------------------------------------'@X07", ""));
  kit.DoorPause();
}

}  // namespace core
